// The audience page in Chromium against the real audience server (the harness on 127.0.0.1):
// what a visitor does reaches the hub and the phone, and what the phone does reaches the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { pageProbe, postsSettled, settled, stateRequests } from './mocksite.mjs';
import { artifactDir, eventually, HANG_GUARD_MS, PAUSE_AHEAD_MS, phoneContext, saveArtifact, startBrowser, startHarness, text, visible } from './support.mjs';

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
const shownSlide = (page) => page.evaluate(() => document.querySelector('.slide.shown')?.getAttribute('src') ?? '');

/// Lets the page's clock run a second at a time (so it keeps asking for the state) until
/// `check` passes; the server keeps its own real time, and the quiz's clock stays unless
/// `inStep` moves it on with the page's, as a question's time runs for a real server.
async function pump(page, check, { inStep = false } = {}) {
  const end = Date.now() + HANG_GUARD_MS;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      if (inStep) await advanceQuiz(1000);
      await page.clock.runFor(1000);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

/// The first line the harness printed after `from` that carries `key`.
const printed = (key, from) => harness.waitFor((line) => key in line, from).then((line) => line[key]);

const quizCommand = (command) => audience({ quiz: { _0: command } });

/// Moves the quiz's clock in the harness and waits until the timers due on the way have run.
async function advanceQuiz(ms) {
  const from = harness.lines.length;
  harness.send({ advance: { ms } });
  await harness.waitFor((line) => 'advanced' in line, from);
}

/// A phone on the audience page with its clock held by the test, kept in `contexts` for closing.
async function openPhone(base, locale, contexts) {
  const context = await phoneContext(chromium.browser, { base, locale });
  contexts.push(context);
  await context.addInitScript(pageProbe);
  const page = await context.newPage();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + PAUSE_AHEAD_MS);
  await page.goto(base);
  return page;
}

/// The "quiz" object the server gives this page's visitor, asked outside the page.
async function serverQuiz(base, page) {
  const voter = await page.evaluate(() => localStorage.getItem('bc.voter'));
  assert.ok(voter, 'the page has a visitor id');
  const response = await fetch(`${base}state?v=${encodeURIComponent(voter)}`);
  assert.equal(response.status, 200);
  return (await response.json()).quiz;
}

/// Each quiz option of the page: [disabled, chosen].
const optionStates = (page) => page.locator('#qOptions button').evaluateAll((all) =>
  all.map((button) => [button.disabled, button.classList.contains('chosen')]));
const postsMade = (page) => page.evaluate(() => window.__probe.posts.length);
const free = (n) => Array.from({ length: n }, () => [false, false]);
const lockedOn = (n, chosen) => Array.from({ length: n }, (_, i) => [true, i === chosen]);

/// A promise with its resolve function beside it.
function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

/// Runs the page's clock in short steps until `promise` settles (an event the page's timers
/// bring about), so the page's clock moves no further than needed; the quiz's clock as in `pump`.
async function runUntil(page, promise, { inStep = false } = {}) {
  let done = false;
  promise.then(() => { done = true; }, () => { done = true; });
  const end = Date.now() + HANG_GUARD_MS;
  while (!done) {
    if (Date.now() > end) throw new Error('the page never got there');
    if (inStep) await advanceQuiz(250);
    await page.clock.runFor(250);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return promise;
}

/// A game with one player, Ana, on the test's clock, whose page shows `ask`.
async function playerOnAQuestion(base, contexts, title, ask) {
  harness.send(quizCommand({ open: { title } }));
  const page = await openPhone(base, 'pt-BR', contexts);
  await pump(page, async () => assert.equal(await visible(page, '#quizJoin'), true));
  await page.fill('#nick', 'Ana');
  await page.click('#joinBtn');
  await pump(page, async () => assert.equal(await visible(page, '#quizLobby'), true));
  harness.send(quizCommand({ ask: { _0: ask } }));
  await pump(page, async () => assert.equal(await text(page, '#qText'), ask.text), { inStep: true });
  return page;
}

/// Runs one test with phones on the page: skipped when no audience port was free; every phone's
/// browser context that `body` keeps in `contexts` is checked for requests that left the harness
/// and closed, and the harness must have printed no error.
async function onPhones(t, body) {
  if (!harness.port) {
    t.skip('every audience port (8765-8774) is taken on this machine');
    return;
  }
  const base = `http://127.0.0.1:${harness.port}/`;
  const contexts = [];
  try {
    await body(base, contexts);
    for (const context of contexts) assert.deepEqual(context.outside, [], 'requests that left the harness');
  } finally {
    for (const context of contexts) await context.close();
  }
  assert.equal(harness.stderr.includes('harness:'), false, harness.stderr);
}

/// The own place and score of a standing line ("…<b>1º</b> · 1.000 pontos") against the server's.
async function assertStanding(page, selector, me, locale) {
  assert.ok(me.rank > 0, 'the player has a place');
  assert.equal(await page.locator(selector).isVisible(), true);
  assert.match(await page.locator(`${selector} b`).textContent(), new RegExp(`^${me.rank}\\D`));
  const line = await page.locator(selector).textContent();
  assert.ok(line.includes(new Intl.NumberFormat(locale).format(me.score)), `${line} shows ${me.score}`);
}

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
      await page.clock.pauseAt(Date.now() + PAUSE_AHEAD_MS);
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
    const quiz = (command) => audience({ quiz: { _0: command } });
    const contexts = [];
    try {
      const open = async (locale) => {
        const context = await phoneContext(chromium.browser, { base, locale });
        contexts.push(context);
        await context.addInitScript(pageProbe);
        const page = await context.newPage();
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + PAUSE_AHEAD_MS);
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
  it('the quiz on the test\'s clock: answers in time, a late answer, standing and podium', (t) => onPhones(t, async (base, contexts) => {
    harness.send(quizCommand({ open: { title: 'Rodada final' } }));
    const phones = [
      { name: 'Ana', locale: 'pt-BR' },
      { name: 'Bob', locale: 'en-US' },
    ];
    for (const phone of phones) {
      phone.page = await openPhone(base, phone.locale, contexts);
      await pump(phone.page, async () => assert.equal(await visible(phone.page, '#quizJoin'), true));
      await phone.page.fill('#nick', phone.name);
      await phone.page.click('#joinBtn');
      await pump(phone.page, async () => assert.equal(await visible(phone.page, '#quizLobby'), true));
    }
    const [ana, bob] = phones;
    assert.deepEqual((await harness.dump()).quizOverlay.names, phones.map((phone) => phone.name));
    const showing = (selector) => Promise.all(phones.map((phone) =>
      pump(phone.page, async () => assert.equal(await visible(phone.page, selector), true))));

    // Both answer in time, Ana right and Bob wrong; the game reveals once everyone answered,
    // on its own clock.
    const first = { id: '6B0C9D0E-1F2A-4B3C-8D4E-5F6A7B8C9D01', index: 1, count: 2,
      text: 'Qual é o maior planeta?', options: ['Marte', 'Júpiter', 'Vênus'], correct: 1, seconds: 30 };
    harness.send(quizCommand({ ask: { _0: first } }));
    await showing('#quizQuestion');
    await ana.page.locator('#qOptions button').nth(first.correct).click();
    await bob.page.locator('#qOptions button').nth(0).click();
    await eventually(async () => assert.equal((await harness.dump()).quizOverlay.answered, 2));
    assert.equal((await serverQuiz(base, ana.page)).answer, first.correct);
    assert.equal((await serverQuiz(base, bob.page)).answer, 0);
    assert.equal((await harness.dump()).quizOverlay.phase, 'question', 'nothing moves before the clock does');
    await advanceQuiz(1000);
    assert.equal((await harness.dump()).quizOverlay.phase, 'reveal');
    await showing('#quizReveal');
    const afterFirst = await Promise.all(phones.map((phone) => serverQuiz(base, phone.page)));
    assert.deepEqual(afterFirst.map((state) => state.me.correct), [true, false]);
    assert.ok(afterFirst[0].me.score > afterFirst[1].me.score);
    assert.deepEqual(afterFirst.map((state) => state.me.rank), [1, 2]);
    assert.equal(await text(ana.page, '#rMark'), '✓');
    assert.equal(await text(bob.page, '#rMark'), '✕');
    for (const [i, phone] of phones.entries()) {
      await assertStanding(phone.page, '#rStanding', afterFirst[i].me, phone.locale);
      assert.deepEqual(await phone.page.locator('#rTop li .name').allTextContents(), afterFirst[i].top.map((entry) => entry.name));
      assert.equal(await phone.page.locator('#rTop li.me .name').textContent(), phone.name);
    }

    // Ana answers; the question's time and its grace run out before Bob's answer arrives,
    // which the server refuses and the page reports as too late.
    const second = { id: '6B0C9D0E-1F2A-4B3C-8D4E-5F6A7B8C9D02', index: 2, count: 2,
      text: 'Quantas luas tem Marte?', options: ['0', '1', '2', '3'], correct: 2, seconds: 20 };
    harness.send(quizCommand({ ask: { _0: second } }));
    await Promise.all(phones.map((phone) =>
      pump(phone.page, async () => assert.equal(await phone.page.locator('#qText').textContent(), second.text))));
    await ana.page.locator('#qOptions button').nth(second.correct).click();
    await eventually(async () => assert.equal((await harness.dump()).quizOverlay.answered, 1));
    const asked = (await serverQuiz(base, bob.page)).q;
    assert.equal(asked.id, second.id);
    await advanceQuiz(asked.seconds * 1000 + 1000);
    assert.equal((await harness.dump()).quizOverlay.phase, 'reveal');
    assert.equal(await visible(bob.page, '#quizQuestion'), true, 'Bob\'s page has not heard of the end yet');
    await bob.page.locator('#qOptions button').nth(second.correct).click();
    await eventually(async () => assert.equal(await text(bob.page, '#qStatus'), "Time's up."));
    assert.equal((await bob.page.evaluate(() => window.__probe.posts)).filter((p) => p === '/quiz/answer').length, 2);
    for (const button of await bob.page.locator('#qOptions button').all()) assert.equal(await button.isDisabled(), true);
    const dump = await harness.dump();
    assert.equal(dump.quizOverlay.answered, 1, 'the late answer is not counted');
    const bobAfter = await serverQuiz(base, bob.page);
    assert.equal('answer' in bobAfter, false);
    assert.equal(bobAfter.counts.reduce((a, b) => a + b, 0), 1);
    assert.equal(bobAfter.counts[second.correct], 1);
    assert.equal(bobAfter.me.last, 0);
    await pump(bob.page, async () => assert.equal(await visible(bob.page, '#quizReveal'), true));
    assert.equal(await text(bob.page, '#rMark'), '–');
    await assertStanding(bob.page, '#rStanding', bobAfter.me, bob.locale);

    // The podium: each phone shows the winner on the top step and its own place.
    harness.send(quizCommand({ podium: {} }));
    await showing('#quizPodium');
    assert.equal((await harness.dump()).quizOverlay.phase, 'podium');
    for (const phone of phones) {
      const state = await serverQuiz(base, phone.page);
      assert.equal(state.phase, 'podium');
      assert.equal(await text(phone.page, '#podium .pcol.first .pname'), state.top[0].name);
      const names = await phone.page.locator('#podium .pname').allTextContents();
      for (const entry of state.top) assert.ok(names.includes(entry.name), `${entry.name} on the podium`);
      await assertStanding(phone.page, '#podiumMe', state.me, phone.locale);
    }
    saveArtifact('audience-quiz-podium.png', await ana.page.screenshot({ fullPage: true }));
    harness.send(quizCommand({ close: {} }));
    await pump(ana.page, async () => assert.equal(await visible(ana.page, '#quizCard'), false));
  }));

  // The phone may ask a question again under the same id, and the server then empties its
  // answers: the page must offer it afresh however much time the new ask gives.
  it('a question asked again under the same id with less time is offered afresh, and the new answer counts', (t) => onPhones(t, async (base, contexts) => {
    const ask = { id: '2D4F6A8B-0C1E-4A3B-9C5D-7E9F1A2B3C01', index: 1, count: 1,
      text: 'Qual é a cor do céu?', options: ['Azul', 'Verde', 'Roxo'], correct: 0, seconds: 60 };
    const page = await playerOnAQuestion(base, contexts, 'De novo', ask);
    await page.locator('#qOptions button').nth(2).click();
    assert.deepEqual(await optionStates(page), lockedOn(3, 2));
    await eventually(async () => assert.equal((await serverQuiz(base, page)).answer, 2));
    const first = (await serverQuiz(base, page)).q;

    harness.send(quizCommand({ ask: { _0: { ...ask, seconds: 10 } } }));
    await eventually(async () => assert.equal((await serverQuiz(base, page)).q.seconds, 10));
    const again = await serverQuiz(base, page);
    assert.equal('answer' in again, false, 'the server emptied its answers');
    assert.ok(again.q.askCount > first.askCount, `ask ${again.q.askCount} follows ask ${first.askCount}`);
    await pump(page, async () => assert.deepEqual(await optionStates(page), free(3)), { inStep: true });
    assert.equal(await text(page, '#qStatus'), 'Toque na sua resposta');
    await page.clock.runFor(100);  // the ring is drawn on the next animation frame
    const left = Number(await text(page, '#ringNum'));
    assert.ok(left > 0 && left <= 10, `${left} s left of the new ask's 10`);

    await page.locator('#qOptions button').nth(0).click();
    await eventually(async () => assert.equal((await harness.dump()).quizOverlay.answered, 1));
    assert.equal((await serverQuiz(base, page)).answer, 0);
    assert.deepEqual(await optionStates(page), lockedOn(3, 0));
    harness.send(quizCommand({ close: {} }));
  }));

  // A state reply on a slow network: the server made it before the visitor's answer arrived,
  // and the page gets it after the answer was taken.
  it('a state made before the answer arrived, coming late, leaves the answer chosen and locked', (t) => onPhones(t, async (base, contexts) => {
    const made = gate();
    const delivered = gate();
    try {
      const ask = { id: '2D4F6A8B-0C1E-4A3B-9C5D-7E9F1A2B3C02', index: 1, count: 1,
        text: 'Quantos lados tem um hexágono?', options: ['5', '6', '7', '8'], correct: 1, seconds: 60 };
      const page = await playerOnAQuestion(base, contexts, 'Rede lenta', ask);
      let holding = true;
      await page.route('**/state*', async (route) => {
        if (!holding) return route.fallback();
        holding = false;
        const response = await route.fetch();
        made.open(await response.json());
        await delivered.promise;
        await route.fulfill({ response });
      });
      const early = await runUntil(page, made.promise, { inStep: true });
      assert.equal(early.quiz.phase, 'question');
      assert.equal('answer' in early.quiz, false, 'the held state was made before the answer');
      const stateCount = (await stateRequests(page)).length;

      await page.locator('#qOptions button').nth(1).click();
      await postsSettled(page, await postsMade(page));
      assert.equal((await serverQuiz(base, page)).answer, 1);
      assert.deepEqual(await optionStates(page), lockedOn(4, 1));
      // The reply is late: the page's clock has gone on meanwhile. (The quiz's clock stays from
      // here on: with every player answered, it would end the question.)
      await page.clock.runFor(1500);
      delivered.open();
      await settled(page, stateCount);
      assert.deepEqual(await optionStates(page), lockedOn(4, 1));
      assert.match(await text(page, '#qStatus'), /^Resposta enviada/);

      // The states that follow carry the answer; nothing changes.
      await runUntil(page, settled(page, stateCount + 2));
      assert.deepEqual(await optionStates(page), lockedOn(4, 1));
      assert.equal((await harness.dump()).quizOverlay.answered, 1);
      harness.send(quizCommand({ close: {} }));
    } finally {
      delivered.open();
    }
  }));

  // The answer to the first ask is still on its way back when the phone asks again; the visitor
  // answers the new ask, and the old answer's end must leave the new one alone.
  it('two answers across a question asked again: each stays with its own ask', (t) => onPhones(t, async (base, contexts) => {
    const firstLanded = gate();
    const firstBack = gate();
    const secondSent = gate();
    const secondOn = gate();
    try {
      const ask = { id: '2D4F6A8B-0C1E-4A3B-9C5D-7E9F1A2B3C03', index: 1, count: 1,
        text: 'Qual é o menor número primo?', options: ['1', '2', '3'], correct: 1, seconds: 60 };
      const page = await playerOnAQuestion(base, contexts, 'Duas respostas', ask);
      let answers = 0;
      await page.route('**/quiz/answer', async (route) => {
        answers += 1;
        if (answers === 1) {
          // Reaches the server at once; its reply comes back late.
          const response = await route.fetch();
          firstLanded.open();
          await firstBack.promise;
          return route.fulfill({ response });
        }
        // Held before the server, so the states meanwhile know nothing of it.
        secondSent.open();
        await secondOn.promise;
        return route.fallback();
      });

      const before = await postsMade(page);
      await postsSettled(page, before);
      await page.locator('#qOptions button').nth(0).click();
      await firstLanded.promise;
      assert.equal((await serverQuiz(base, page)).answer, 0);
      harness.send(quizCommand({ ask: { _0: ask } }));
      await eventually(async () => assert.equal('answer' in (await serverQuiz(base, page)), false));
      await pump(page, async () => assert.deepEqual(await optionStates(page), free(3)), { inStep: true });

      await page.locator('#qOptions button').nth(1).click();
      await secondSent.promise;
      firstBack.open();
      await postsSettled(page, before + 1);
      assert.deepEqual(await optionStates(page), lockedOn(3, 1));
      // States made while the second answer is held carry no answer of this ask.
      const stateCount = (await stateRequests(page)).length;
      await runUntil(page, settled(page, stateCount + 2), { inStep: true });
      assert.deepEqual(await optionStates(page), lockedOn(3, 1));
      assert.match(await text(page, '#qStatus'), /^Resposta enviada/);

      secondOn.open();
      await postsSettled(page, before + 2);
      assert.equal((await serverQuiz(base, page)).answer, 1);
      assert.equal((await harness.dump()).quizOverlay.answered, 1);
      await runUntil(page, settled(page, (await stateRequests(page)).length + 1));
      assert.deepEqual(await optionStates(page), lockedOn(3, 1));
      assert.deepEqual((await page.evaluate(() => window.__probe.posts)).filter((p) => p === '/quiz/answer').length, 2);
      harness.send(quizCommand({ close: {} }));
    } finally {
      firstBack.open();
      secondOn.open();
    }
  }));

  it('a nickname cut inside an emoji joins with the emoji whole or left out', (t) => onPhones(t, async (base, contexts) => {
    const lone = /\p{Cs}/u;
    harness.send(quizCommand({ open: { title: 'Apelidos' } }));
    // Longer than the field allows, as a script or autofill can put it there: the 20-unit cut
    // falls inside the emoji of the first name and right after the emoji of the second.
    const cases = [
      `  ${'x'.repeat(19)}🎉z`,
      `${'y'.repeat(18)}🎉z`,
    ];
    for (const typed of cases) {
      const page = await openPhone(base, 'pt-BR', contexts);
      await pump(page, async () => assert.equal(await visible(page, '#quizJoin'), true));
      await page.locator('#nick').evaluate((field, value) => { field.value = value; }, typed);
      await page.click('#joinBtn');
      await pump(page, async () => assert.equal(await visible(page, '#quizLobby'), true));
      const { name } = (await serverQuiz(base, page)).me;
      assert.equal(lone.test(name), false, `${JSON.stringify(name)} holds half an emoji`);
      assert.ok(typed.trim().startsWith(name), `${JSON.stringify(name)} is the start of what was typed`);
      assert.ok(name.length <= 20 && name.length >= 19, `${JSON.stringify(name)} loses only what the cut splits`);
      assert.equal(await text(page, '#lobbyHi'), `Olá, ${name}!`);
      assert.equal(await page.evaluate(() => localStorage.getItem('bc.nick')), name);
    }
    const names = (await harness.dump()).quizOverlay.names;
    assert.equal(names.length, cases.length);
    assert.ok(names.some((name) => name.includes('🎉')), 'an emoji before the cut stays whole');
    assert.ok(names.some((name) => !name.includes('🎉')), 'an emoji across the cut is left out');
    harness.send(quizCommand({ close: {} }));
  }));
});
