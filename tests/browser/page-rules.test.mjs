// The audience page's own rules, against answers from the test and with the page's clock held by
// the test: languages, the state loop, the offline pill, the toast, the question form, storage
// that throws, the poll card and the reaction bar.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { casesOn, mockSite, runUntilState, settled, stateDoc, stateRequests } from './mocksite.mjs';
import { eventually, pageFile, readPage, saveArtifact, sourceDir, startBrowser, text, visible } from './support.mjs';

let chromium;
before(async () => { chromium = await startBrowser(); });
after(async () => { await chromium?.close(); });

const withPage = casesOn(() => chromium.browser);

describe('the page as built', { concurrency: 4 }, () => {
  it('is one document whose script never parses markup', () => {
    const script = fs.readFileSync(path.join(sourceDir, 'page.js'), 'utf8');
    for (const forbidden of ['innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function']) {
      assert.equal(script.includes(forbidden), false, `page.js uses ${forbidden}`);
    }
    execFileSync(process.execPath, ['--check', path.join(sourceDir, 'page.js')]);
    const html = readPage();
    assert.equal(/<link\b/i.test(html), false, 'a linked resource');
    assert.equal(/<script[^>]*\bsrc=/i.test(html), false, 'an external script');
    assert.equal(/\b(src|href)="(https?:)?\/\//i.test(html), false, 'an address of another server');
    assert.match(html, /<title>BrindleCue<\/title>/);
    assert.ok(fs.statSync(pageFile).size > 0);
  });
});

describe('language', { concurrency: 4 }, () => {
  const full = stateDoc({
    poll: { id: 'p', question: 'Qual é o melhor?', options: ['Café', 'Chá', 'Água'], votes: [9000, 3345, 0], total: 12345 },
    voted: true,
    slides: { on: true, v: 0, n: 3, total: 12, download: true, name: 'Deck' },
    reactions: true,
    captions: { text: 'Bom dia a todos', src: 'pt-BR' },
  });
  const cases = [
    { locale: 'pt-BR', lang: 'pt', live: 'Ao vivo', send: 'Enviar pergunta', total: '12.345 votos', slide: '3 / 12' },
    { locale: 'es-MX', lang: 'es', live: 'En vivo', send: 'Enviar pregunta', total: '12.345 votos', slide: '3 / 12' },
    { locale: 'fr-FR', lang: 'en', live: 'Live', send: 'Send question', total: '12,345 votes', slide: '3 / 12' },
  ];
  for (const c of cases) {
    it(`${c.locale} gets the ${c.lang} texts (screenshot kept)`, async () => {
      const site = mockSite({ state: () => full });
      await withPage({ site, locale: c.locale }, async (page) => {
        assert.equal(await page.evaluate(() => document.documentElement.lang), c.lang);
        assert.equal(await text(page, '#pillText'), c.live);
        assert.equal(await text(page, '#sendBtn'), c.send);
        assert.equal(await text(page, '#pollTotal'), c.total);
        assert.equal(await text(page, '#slideText'), c.slide);
        assert.equal(await page.title(), 'BrindleCue');
        const shot = await page.screenshot();
        const file = saveArtifact(`audience-page-${c.lang}.png`, shot);
        assert.ok(fs.statSync(file).size > 1000);
        // The question card is always shown; the cards the state asked for are shown too.
        for (const card of ['#slidesCard', '#pollCard', '#captionsCard', '#questionCard', '#reactBar']) {
          assert.equal(await visible(page, card), true, card);
        }
        assert.equal(await visible(page, '#quizCard'), false);
      });
    });
  }
});

describe('state loop', { concurrency: 4 }, () => {
  // Each answer carries a poll named after the request, so the test sees each one handled.
  const numbered = (extra) => (n) => stateDoc({ ...extra, poll: { id: `p${n}`, question: `Q${n}`, options: ['a'], votes: [0], total: 0 } });
  const cases = [
    { name: 'nothing live', extra: {}, gap: 2000 },
    { name: 'captions', extra: { captions: { text: '', src: '' } }, gap: 1000 },
    { name: 'a quiz', extra: { quiz: { phase: 'lobby', title: '', players: 0, round: 1 } }, gap: 1000 },
    { name: 'slides shared', extra: { slides: { on: true, v: 0, n: 0, total: 0, download: false, name: '' } }, gap: 1000 },
    { name: 'slides only for download', extra: { slides: { on: false, v: 0, n: 0, total: 0, download: true, name: '' } }, gap: 2000 },
  ];
  for (const c of cases) {
    it(`asks every ${c.gap} ms with ${c.name}`, async () => {
      const site = mockSite({ state: numbered(c.extra) });
      await withPage({ site }, async (page) => {
        for (let n = 2; n <= 3; n++) {
          await page.clock.runFor(c.gap - 1);
          assert.equal((await stateRequests(page)).length, n - 1, 'asked too early');
          await page.clock.runFor(1);
          await settled(page, n);
        }
        const times = (await stateRequests(page)).map((request) => request.at);
        assert.deepEqual([times[1] - times[0], times[2] - times[1]], [c.gap, c.gap]);
        assert.match((await stateRequests(page))[0].url, /^\/state\?v=[0-9a-f]{32}$/);
      });
    });
  }

  it('asks every 6 s while hidden and at once when shown again', async () => {
    const site = mockSite({ state: numbered({}) });
    await withPage({ site }, async (page) => {
      await page.evaluate(() => window.__setHidden(true));
      assert.equal((await stateRequests(page)).length, 1, 'hiding asks nothing');
      await page.clock.runFor(2000);  // the run planned while visible
      await settled(page, 2);
      await page.clock.runFor(5999);
      assert.equal((await stateRequests(page)).length, 2);
      await page.clock.runFor(1);
      await settled(page, 3);
      await page.clock.runFor(3000);
      await page.evaluate(() => window.__setHidden(false));
      await settled(page, 4);
      const times = (await stateRequests(page)).map((request) => request.at);
      assert.deepEqual([times[2] - times[1], times[3] - times[2]], [6000, 3000]);
    });
  });

  it('turns the pill offline after two failed runs in a row, not after other answers', async () => {
    // A success starts the count again; another status counts neither way.
    const script = ['ok', 'fail', 'ok', 'fail', { status: 500, body: {} }, 'fail', 'fail', 'ok'];
    const site = mockSite({ state: (n) => (script[n - 1] === 'ok' ? stateDoc() : script[n - 1]) });
    await withPage({ site }, async (page) => {
      const expected = ['Ao vivo', 'Ao vivo', 'Ao vivo', 'Ao vivo', 'Ao vivo', 'Sem conexão', 'Sem conexão', 'Ao vivo'];
      for (let n = 1; n <= script.length; n++) {
        await runUntilState(page, n);
        assert.equal(await text(page, '#pillText'), expected[n - 1], `after run ${n}`);
        assert.equal(await page.locator('#pill').evaluate((e) => e.classList.contains('offline')), expected[n - 1] !== 'Ao vivo');
      }
    });
  });
});

describe('question form', { concurrency: 4 }, () => {
  it('counts code points, warns above 250, refuses above 280', async () => {
    const site = mockSite();
    await withPage({ site }, async (page) => {
      const rows = [
        { value: '', counter: '0/280', warn: false, over: false, disabled: true },
        { value: ' \t ', counter: '3/280', warn: false, over: false, disabled: true },
        { value: 'a'.repeat(250), counter: '250/280', warn: false, over: false, disabled: false },
        { value: 'a'.repeat(251), counter: '251/280', warn: true, over: false, disabled: false },
        { value: '😀'.repeat(280), counter: '280/280', warn: true, over: false, disabled: false },
        { value: '😀'.repeat(281), counter: '281/280', warn: false, over: true, disabled: true },
      ];
      for (const row of rows) {
        await page.locator('#question').evaluate((field, value) => {
          field.value = value;
          field.dispatchEvent(new Event('input'));
        }, row.value);
        const counter = page.locator('#counter');
        assert.equal(await counter.textContent(), row.counter);
        assert.equal(await counter.evaluate((e) => e.classList.contains('warn')), row.warn, row.counter);
        assert.equal(await counter.evaluate((e) => e.classList.contains('over')), row.over, row.counter);
        assert.equal(await page.locator('#sendBtn').isDisabled(), row.disabled, row.counter);
      }
    });
  });

  const answers = [
    { name: 'accepted', answer: { status: 200, body: { ok: true } }, toast: 'Pergunta enviada! Obrigado 💜', kind: 'ok', cleared: true },
    { name: 'too soon', answer: { status: 429, body: { error: 'rate' } }, toast: 'Aguarde alguns segundos antes de enviar outra.', kind: 'error', cleared: false },
    { name: 'too long', answer: { status: 400, body: { error: 'long' } }, toast: 'A pergunta está longa demais.', kind: 'error', cleared: false },
    { name: 'refused otherwise', answer: { status: 400, body: { error: 'empty' } }, toast: 'Não foi possível enviar. Tente de novo.', kind: 'error', cleared: false },
    { name: 'not JSON', answer: { status: 200, body: 'ok' }, toast: 'Não foi possível enviar. Tente de novo.', kind: 'error', cleared: false },
    { name: 'unreachable', answer: 'fail', toast: 'Sem conexão com o apresentador.', kind: 'error', cleared: false },
  ];
  for (const c of answers) {
    it(`sends the trimmed question and name; ${c.name}: toast and field`, async () => {
      const site = mockSite({ answers: { '/question': () => c.answer } });
      await withPage({ site }, async (page) => {
        await page.fill('#question', '  Como funciona?  ');
        // 39 letters and an emoji are 41 units: the cut keeps the pair whole by dropping it.
        await page.fill('#author', ` ${'a'.repeat(39)}😀 `);
        await page.click('#sendBtn');
        await eventually(async () => assert.equal(await visible(page, '#toast'), true));
        assert.deepEqual(site.postsTo('/question').map((post) => post.body), [{ text: 'Como funciona?', author: 'a'.repeat(39) }]);
        assert.equal(site.postsTo('/question')[0].contentType, 'application/json');
        assert.equal(await text(page, '#toast'), c.toast);
        assert.equal(await page.locator('#toast').evaluate((e) => e.classList.contains('ok')), c.kind === 'ok');
        assert.equal(await page.inputValue('#question'), c.cleared ? '' : '  Como funciona?  ');
        assert.equal(await text(page, '#sendBtn'), 'Enviar pergunta');
        assert.equal(await page.evaluate(() => localStorage.getItem('bc.name')), 'a'.repeat(39));
      });
    });
  }

  it('shows a toast for 2.8 s; a new one replaces it and starts the time again', async () => {
    const site = mockSite({ answers: { '/question': (body, n) => (n === 1 ? { ok: true } : { status: 429, body: { error: 'rate' } }) } });
    await withPage({ site }, async (page) => {
      await page.fill('#question', 'Primeira');
      await page.click('#sendBtn');
      await eventually(async () => assert.equal(await text(page, '#toast'), 'Pergunta enviada! Obrigado 💜'));
      await page.clock.runFor(2000);
      await page.fill('#question', 'Segunda');
      await page.click('#sendBtn');
      await eventually(async () => assert.equal(await text(page, '#toast'), 'Aguarde alguns segundos antes de enviar outra.'));
      await page.clock.runFor(2799);
      assert.equal(await visible(page, '#toast'), true, 'the second toast keeps its own 2.8 s');
      await page.clock.runFor(1);
      assert.equal(await visible(page, '#toast'), false);
    });
  });
});

describe('storage', { concurrency: 4 }, () => {
  const blocked = {
    'reading storage throws': `Object.defineProperty(window, 'localStorage', { configurable: true, get() { throw new DOMException('blocked', 'SecurityError'); } });`,
    'every call throws': `for (const name of ['getItem', 'setItem']) Storage.prototype[name] = function () { throw new DOMException('full', 'QuotaExceededError'); };`,
  };
  for (const [name, init] of Object.entries(blocked)) {
    it(`works with a fresh visitor id on every load when ${name}`, async () => {
      const site = mockSite({ answers: { '/question': () => ({ ok: true }), '/vote': () => ({ ok: true }) } });
      await withPage({ site, init }, async (page) => {
        const first = (await stateRequests(page))[0].url;
        assert.match(first, /^\/state\?v=[0-9a-f]{32}$/);
        await page.fill('#author', 'Ana');
        await page.fill('#question', 'Funciona sem armazenamento?');
        await page.click('#sendBtn');
        await eventually(async () => assert.equal(await text(page, '#toast'), 'Pergunta enviada! Obrigado 💜'));
        await page.reload();
        await settled(page, 1);
        const second = (await stateRequests(page))[0].url;
        assert.match(second, /^\/state\?v=[0-9a-f]{32}$/);
        assert.notEqual(second, first);
        assert.equal(await page.inputValue('#author'), '');
        assert.equal(await text(page, '#pillText'), 'Ao vivo');
      });
    });
  }

  it('keeps the visitor id, name and caption language across loads when it works', async () => {
    const site = mockSite({ state: () => stateDoc({ captions: { text: 'Olá', src: 'pt-BR' } }), answers: { '/question': () => ({ ok: true }) } });
    await withPage({ site }, async (page) => {
      await page.fill('#author', 'Ana');
      await page.fill('#question', 'Oi');
      await page.click('#sendBtn');
      await eventually(async () => assert.equal(await visible(page, '#toast'), true));
      await page.selectOption('#capLang', 'de');
      await settled(page, 2);
      const id = (await stateRequests(page))[0].url.match(/v=([0-9a-f]{32})/)[1];
      assert.equal(await page.evaluate(() => localStorage.getItem('bc.voter')), id);
      await page.reload();
      await settled(page, 1);
      assert.equal((await stateRequests(page))[0].url, `/state?v=${id}&lang=de`);
      assert.equal(await page.inputValue('#author'), 'Ana');
      assert.equal(await page.inputValue('#capLang'), 'de');
      assert.equal(await text(page, '#capNote'), 'Traduzindo…', 'the kept language waits for its translation');
    });
  });
});

describe('poll card', { concurrency: 4 }, () => {
  const poll = { id: 'P1', question: 'Qual?', options: ['Um', 'Dois'], votes: [0, 0], total: 0 };

  it('votes once however often it is pressed, then shows the results and asks for the state', async () => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let releaseState;
    const heldState = new Promise((resolve) => { releaseState = resolve; });
    const after = stateDoc({ poll: { ...poll, votes: [0, 1], total: 1 }, voted: true });
    const site = mockSite({
      state: (n) => (n === 1 ? stateDoc({ poll }) : heldState.then(() => after)),
      answers: { '/vote': () => held.then(() => ({ ok: true })) },
    });
    await withPage({ site }, async (page) => {
      const options = page.locator('#pollOptions button');
      assert.deepEqual(await options.allTextContents(), ['Um', 'Dois']);
      await options.nth(1).click();
      await options.nth(1).click({ force: true });
      await options.nth(0).click({ force: true });
      release();
      await eventually(async () => assert.equal(await visible(page, '#pollResults'), true));
      assert.equal(site.postsTo('/vote').length, 1);
      const vote = site.postsTo('/vote')[0].body;
      assert.deepEqual({ poll: vote.poll, option: vote.option }, { poll: 'P1', option: 1 });
      assert.match(vote.voter, /^[0-9a-f]{32}$/);
      // The page's own count, before the state it asked for at once arrives.
      assert.deepEqual(await page.locator('#pollRows .resNum').allTextContents(), ['0% · 0', '100% · 1']);
      assert.equal(await text(page, '#pollTotal'), '1 voto');
      await eventually(() => assert.equal(site.stateCount, 2));
      releaseState();
      await settled(page, 2);
      assert.deepEqual(await page.locator('#pollRows .resNum').allTextContents(), ['0% · 0', '100% · 1']);
      assert.equal(await visible(page, '#pollOptions'), false);
    });
  });

  const outcomes = [
    { name: 'already voted', answer: { ok: true, already: true }, rows: ['0% · 0', '0% · 0'], toast: null, refresh: true },
    { name: 'poll closed', answer: { status: 409, body: { error: 'closed' } }, rows: null, toast: 'Esta votação já terminou.', refresh: true },
    { name: 'refused', answer: { status: 400, body: { error: 'bad' } }, rows: null, toast: 'Não foi possível enviar. Tente de novo.', refresh: false },
    { name: 'unreachable', answer: 'fail', rows: null, toast: 'Sem conexão com o apresentador.', refresh: false },
  ];
  for (const c of outcomes) {
    it(`a vote answered ${c.name}`, async () => {
      const site = mockSite({ state: () => stateDoc({ poll }), answers: { '/vote': () => c.answer } });
      await withPage({ site }, async (page) => {
        await page.locator('#pollOptions button').nth(0).click();
        if (c.toast) await eventually(async () => assert.equal(await text(page, '#toast'), c.toast));
        if (c.rows) {
          await eventually(async () => assert.equal(await visible(page, '#pollResults'), true));
          assert.deepEqual(await page.locator('#pollRows .resNum').allTextContents(), c.rows);
        } else {
          assert.equal(await visible(page, '#pollResults'), false);
          assert.equal(await page.locator('#pollOptions button').nth(0).isDisabled(), false, 'buttons enabled again');
        }
        if (c.refresh) await settled(page, 2);
        else assert.equal((await stateRequests(page)).length, 1);
      });
    });
  }

  it('results: percentages, exact bars, every leader in gold; a closed poll goes away', async () => {
    const docs = [
      stateDoc({ poll: { id: 'P2', question: '<b>Q</b>', options: ['A', 'B', 'C'], votes: [3, 3, 0], total: 6 }, voted: true }),
      stateDoc({ poll: { id: 'P3', question: 'Nova', options: ['X', 'Y', 'Z'], votes: [1, 0, 2], total: 3 }, voted: true }),
      stateDoc(),
    ];
    const site = mockSite({ state: (n) => docs[Math.min(n, docs.length) - 1] });
    await withPage({ site }, async (page) => {
      assert.equal(await text(page, '#pollQuestion'), '<b>Q</b>');
      assert.deepEqual(await page.locator('#pollRows .resNum').allTextContents(), ['50% · 3', '50% · 3', '0% · 0']);
      assert.deepEqual(await page.locator('#pollRows .res').evaluateAll((rows) => rows.map((r) => r.classList.contains('leading'))), [true, true, false]);
      assert.equal(await text(page, '#pollTotal'), '6 votos');
      await runUntilState(page, 2);
      assert.deepEqual(await page.locator('#pollRows .resNum').allTextContents(), ['33% · 1', '0% · 0', '67% · 2']);
      const widths = await page.locator('#pollRows .fill').evaluateAll((fills) => fills.map((f) => f.style.width));
      assert.equal(parseFloat(widths[0]).toFixed(4), (100 / 3).toFixed(4));
      assert.deepEqual(await page.locator('#pollRows .res').evaluateAll((rows) => rows.map((r) => r.classList.contains('leading'))), [false, false, true]);
      await runUntilState(page, 3);
      assert.equal(await visible(page, '#pollCard'), false);
    });
  });
});

describe('reaction bar', { concurrency: 4 }, () => {
  it('sends at most six taps in two seconds; the seventh shakes; a refusal shows a toast', async () => {
    const site = mockSite({
      state: () => stateDoc({ reactions: true }),
      answers: { '/react': (body, n) => (n === 7 ? { status: 429, body: { error: 'rate' } } : { ok: true }) },
    });
    await withPage({ site }, async (page) => {
      const buttons = page.locator('#reactBar button');
      assert.equal(await buttons.count(), 6);
      assert.deepEqual(await buttons.allTextContents(), ['👏', '😂', '🔥', '❤️', '🤯', '👍']);
      for (let i = 0; i < 6; i++) await buttons.nth(i % 3).click();
      await eventually(() => assert.equal(site.postsTo('/react').length, 6));
      await page.clock.runFor(1999);
      await buttons.nth(5).click();
      assert.equal(await buttons.nth(5).evaluate((b) => b.classList.contains('shake')), true);
      await page.clock.runFor(1);  // the first tap is now two seconds old
      await buttons.nth(5).click();
      await eventually(() => assert.equal(site.postsTo('/react').length, 7));
      assert.deepEqual(site.postsTo('/react').map((post) => post.body.r), [0, 1, 2, 0, 1, 2, 5]);
      assert.match(site.postsTo('/react')[0].body.v, /^[0-9a-f]{32}$/);
      await eventually(async () => assert.equal(await text(page, '#toast'), 'Calma! Muitas reações seguidas.'));
      assert.equal(await page.evaluate(() => document.body.classList.contains('reacting')), true);
    });
  });

  it('goes away when the state turns reactions off', async () => {
    const site = mockSite({ state: (n) => stateDoc({ reactions: n === 1 }) });
    await withPage({ site }, async (page) => {
      assert.equal(await visible(page, '#reactBar'), true);
      await runUntilState(page, 2);
      assert.equal(await visible(page, '#reactBar'), false);
      assert.equal(await page.evaluate(() => document.body.classList.contains('reacting')), false);
    });
  });
});

