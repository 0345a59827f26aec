// The audience page in Chromium against the real audience server (the harness on 127.0.0.1):
// what a visitor does reaches the hub and the phone, and what the phone does reaches the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { pageProbe } from './mocksite.mjs';
import { artifactDir, eventually, HANG_GUARD_MS, phoneContext, saveArtifact, startBrowser, startHarness } from './support.mjs';

let chromium;
let harness;
before(async () => {
  harness = await startHarness();
  chromium = await startBrowser();
});
after(async () => {
  await harness?.stop();
  await chromium?.close();
});

const audience = (command) => ({ audience: { _0: command } });
const text = (page, selector) => page.locator(selector).textContent();
const visible = (page, selector) => page.locator(selector).isVisible();
const shownSlide = (page) => page.evaluate(() => document.querySelector('.slide.shown')?.getAttribute('src') ?? '');

/// Lets the page's clock run a second at a time (so it keeps asking for the state) until
/// `check` passes; the server keeps its own real time.
async function pump(page, check) {
  const end = Date.now() + HANG_GUARD_MS;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await page.clock.runFor(1000);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

/// The first line the harness printed after `from` that carries `key`.
const printed = (key, from) => harness.waitFor((line) => key in line, from).then((line) => line[key]);

describe('the page against the real server', () => {
  it('questions, polls, reactions, shared slides, the deck download and captions', async (t) => {
    if (!harness.port) {
      t.skip('every audience port (8765-8774) is taken on this machine');
      return;
    }
    const base = `http://127.0.0.1:${harness.port}/`;
    const context = await phoneContext(chromium.browser, { base, locale: 'pt-BR' });
    try {
      await context.addInitScript(pageProbe);
      const page = await context.newPage();
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.goto(base);
      assert.equal(await page.title(), 'BrindleCue');
      await pump(page, async () => assert.equal(await text(page, '#pillText'), 'Ao vivo'));

      // The shared slide: the screen's picture, and a new one when the screen changes.
      harness.send(audience({ slides: { _0: { share: true, download: true, downloadAtEnd: false } } }));
      const firstSlide = await pump(page, async () => {
        const src = await shownSlide(page);
        assert.match(src, /^\/slide\.jpg\?v=\d+$/);
        return src;
      });
      assert.equal(await page.locator('.slide.shown').evaluate((img) => img.naturalWidth), 320);
      harness.send({ screen: { colour: '#c03030' } });
      await pump(page, async () => assert.notEqual(await shownSlide(page), firstSlide));
      const version = Number((await shownSlide(page)).split('=')[1]);
      assert.equal((await harness.dump()).slideVersion, version);

      // The deck, under its own name.
      await pump(page, async () => assert.equal(await visible(page, '#download'), true));
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
      assert.equal(download.suggestedFilename(), 'Palestra – ação 2026.pdf');
      const file = path.join(artifactDir, 'downloaded-slides.pdf');
      fs.mkdirSync(artifactDir, { recursive: true });
      await download.saveAs(file);
      assert.equal(fs.readFileSync(file).subarray(0, 5).toString(), '%PDF-');
      harness.send(audience({ slides: { _0: { share: false, download: false, downloadAtEnd: false } } }));
      await pump(page, async () => assert.equal(await visible(page, '#slidesCard'), false));

      // A poll whose texts are markup: shown as text, and a vote reaches the phone and the screen.
      let from = harness.lines.length;
      harness.send(audience({ startPoll: { question: '<b>Q</b>', options: ['A', '<img src=x onerror=window.__x=1>'] } }));
      await pump(page, async () => assert.equal(await visible(page, '#pollCard'), true));
      assert.equal(await text(page, '#pollQuestion'), '<b>Q</b>');
      assert.deepEqual(await page.locator('#pollOptions button').allTextContents(), ['A', '<img src=x onerror=window.__x=1>']);
      assert.equal(await page.locator('#pollCard img').count(), 0);
      await page.locator('#pollOptions button').nth(1).click();
      await eventually(async () => assert.equal(await visible(page, '#pollResults'), true));
      await harness.waitFor((line) => JSON.stringify(line.pollResults?.votes) === '[0,1]', from);
      assert.deepEqual((await harness.dump()).overlay.poll.votes, [0, 1]);
      await page.locator('#pollOptions button').nth(0).dispatchEvent('click');
      assert.deepEqual((await page.evaluate(() => window.__probe.posts)).filter((p) => p === '/vote'), ['/vote']);
      assert.equal(await page.evaluate(() => window.__x), undefined);
      harness.send(audience({ endPoll: {} }));
      await pump(page, async () => assert.equal(await visible(page, '#pollCard'), false));

      // A question made of markup reaches the phone cleaned but unchanged otherwise, and the
      // screen's model as the same text.
      from = harness.lines.length;
      await page.fill('#question', '<script>window.__x=1</script>\tComo funciona?');
      await page.fill('#author', '<img src=x onerror=window.__x=1>');
      await page.click('#sendBtn');
      await eventually(async () => assert.equal(await text(page, '#toast'), 'Pergunta enviada! Obrigado 💜'));
      const question = await printed('audienceQuestion', from);
      assert.equal(question.text, '<script>window.__x=1</script> Como funciona?');
      assert.equal(question.author, '<img src=x onerror=window.__x=1>');
      harness.send(audience({ showQuestion: { id: question.id } }));
      const shown = (await harness.dump()).overlay.question;
      assert.deepEqual(shown, { id: question.id, text: question.text, author: question.author });
      harness.send(audience({ dismissQuestion: { id: question.id } }));

      // Reactions: the bar appears, a tap counts on the phone and floats on the screen.
      harness.send(audience({ reactions: { _0: true } }));
      await pump(page, async () => assert.equal(await visible(page, '#reactBar'), true));
      from = harness.lines.length;
      await page.locator('#reactBar button').nth(0).click();
      await harness.waitFor((line) => JSON.stringify(line.reactionCounts?._0) === '[1,0,0,0,0,0]', from);
      assert.deepEqual((await harness.dump()).bubbles, [{ index: 0, count: 1 }]);

      // Captions in a language of the visitor's choice.
      from = harness.lines.length;
      harness.send({ caption: { _0: 'Bom dia a todos' } });
      harness.send(audience({ translationInfo: { source: 'pt-BR', unavailable: [] } }));
      await pump(page, async () => assert.equal(await text(page, '#capMain'), 'Bom dia a todos'));
      await page.selectOption('#capLang', 'en');
      await pump(page, async () => assert.equal(await text(page, '#capNote'), 'Traduzindo…'));
      await harness.waitFor((line) => JSON.stringify(line.captionLanguages?._0) === '["en"]', from);
      harness.send(audience({ captionTranslation: { language: 'en', text: 'Good morning, everyone' } }));
      await pump(page, async () => assert.equal(await text(page, '#capMain'), 'Good morning, everyone'));
      assert.equal(await text(page, '#capSecond'), 'Bom dia a todos');
      assert.equal(await visible(page, '#capNote'), false);

      saveArtifact('audience-page-live.png', await page.screenshot({ fullPage: true }));
      assert.equal(await page.evaluate(() => window.__x), undefined);
      assert.deepEqual(context.outside, [], 'requests that left the harness');
    } finally {
      await context.close();
    }
    assert.equal(harness.stderr.includes('harness:'), false, harness.stderr);
  });

  it('the quiz: join, answer, reveal, and a hostile nickname shown as text', async (t) => {
    if (!harness.port) {
      t.skip('every audience port (8765-8774) is taken on this machine');
      return;
    }
    const base = `http://127.0.0.1:${harness.port}/`;
    const probe = await fetch(`${base}quiz/join`, { method: 'POST', body: '{}' });
    if (probe.status === 404) {
      t.skip('this build has no quiz');
      return;
    }
    const quiz = (command) => audience({ quiz: { _0: command } });
    const contexts = [];
    try {
      const open = async (locale) => {
        const context = await phoneContext(chromium.browser, { base, locale });
        contexts.push(context);
        await context.addInitScript(pageProbe);
        const page = await context.newPage();
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 1000);
        await page.goto(base);
        return page;
      };
      harness.send(quiz({ open: { title: 'Quiz <i>da firma</i>' } }));
      const ana = await open('pt-BR');
      await pump(ana, async () => assert.equal(await visible(ana, '#quizJoin'), true));
      assert.equal(await text(ana, '#quizTitle'), 'Quiz <i>da firma</i>');
      await ana.fill('#nick', 'Ana');
      await ana.click('#joinBtn');
      await pump(ana, async () => assert.equal(await text(ana, '#lobbyHi'), 'Olá, Ana!'));

      // Markup that would run if inserted as HTML, within the nickname's 20 characters.
      const hostile = '<svg onload=__x=1>';
      const other = await open('en-US');
      await pump(other, async () => assert.equal(await visible(other, '#quizJoin'), true));
      await other.fill('#nick', hostile);
      await other.press('#nick', 'Enter');
      await pump(other, async () => assert.equal(await text(other, '#lobbyHi'), `Hi, ${hostile}!`));
      assert.equal(await other.locator('#lobbyHi *').count(), 0);
      assert.deepEqual((await harness.dump()).quizOverlay.names, ['Ana', hostile]);

      harness.send(quiz({ ask: { _0: { id: '0E7E5D7C-3B4A-4E7B-9E1F-6C1D2B3A4F50', index: 1, count: 3,
        text: 'Quanto é 2 + 2?', options: ['3', '4', '5'], correct: 1, seconds: 60 } } }));
      await pump(ana, async () => assert.equal(await visible(ana, '#quizQuestion'), true));
      assert.equal(await text(ana, '#qIndex'), 'Pergunta 1 de 3');
      await ana.locator('#qOptions button').nth(1).click();
      await eventually(async () => assert.equal((await harness.dump()).quizOverlay.answered, 1));

      harness.send(quiz({ reveal: {} }));
      await pump(ana, async () => assert.equal(await visible(ana, '#quizReveal'), true));
      assert.equal(await text(ana, '#rMark'), '✓');
      await pump(ana, async () => assert.deepEqual(await ana.locator('#rTop li .name').allTextContents(), ['Ana', hostile]));
      assert.equal(await ana.locator('#rTop svg').count(), 0);
      assert.equal(await ana.evaluate(() => window.__x), undefined);
      assert.equal(await other.evaluate(() => window.__x), undefined);
      harness.send(quiz({ close: {} }));
      await pump(ana, async () => assert.equal(await visible(ana, '#quizCard'), false));
      for (const context of contexts) assert.deepEqual(context.outside, [], 'requests that left the harness');
    } finally {
      for (const context of contexts) await context.close();
    }
  });
});
