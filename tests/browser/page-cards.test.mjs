// The audience page's live cards and quiz card, each driven by a table of state documents
// answered by the test, with the page's clock held by the test.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { casesOn, mockSite, runUntilState, settled, stateDoc, stateRequests } from './mocksite.mjs';
import { eventually, startBrowser, text, visible } from './support.mjs';

let chromium;
before(async () => { chromium = await startBrowser(); });
after(async () => { await chromium?.close(); });

const withPage = casesOn(() => chromium.browser);
/// Answers the first state request with `doc` and holds every later one until `release()`, so
/// the page's own clock alone drives what follows.
function holdAfterFirst(doc) {
  let release;
  const held = new Promise((resolve) => { release = () => resolve('fail'); });
  return { state: (n) => (n === 1 ? doc : held), release };
}

/// The n-th document of `docs` for the n-th request, the last one from then on.
const sequence = (docs) => (n) => docs[Math.min(n, docs.length) - 1];

describe('slides card', { concurrency: 4 }, () => {
  const slides = (fields) => stateDoc({ slides: { on: true, v: 0, n: 0, total: 0, download: false, name: '', ...fields } });

  it('waits, then loads each new version once, and follows the slide number', async () => {
    const site = mockSite({
      state: sequence([slides({}), slides({ v: 3, n: 2, total: 4 }), slides({ v: 3, n: 2, total: 4 }), slides({ v: 4, n: 7 })]),
    });
    await withPage({ site }, async (page) => {
      assert.equal(await visible(page, '#slideWait'), true);
      assert.equal(await text(page, '#slideText'), 'Ao vivo');
      assert.equal(await visible(page, '.progress'), false);
      await runUntilState(page, 2);
      await eventually(async () => assert.equal(await visible(page, '#slideWait'), false));
      assert.equal(await text(page, '#slideText'), '2 / 4');
      assert.equal(await page.locator('#slideProgress').evaluate((e) => e.style.width), '50%');
      await runUntilState(page, 3);
      await runUntilState(page, 4);
      assert.equal(await text(page, '#slideText'), 'Slide 7');
      await eventually(() => assert.deepEqual(site.requests.filter((r) => r.startsWith('/slide.jpg')), ['/slide.jpg?v=3', '/slide.jpg?v=4']));
      // The picture shown is the newest; tapping it opens it full screen, tapping again closes.
      await eventually(async () => assert.match(await page.locator('.slide.shown').getAttribute('src'), /v=4$/));
      assert.equal(await page.locator('.slide.shown').count(), 1);
      await page.click('#slideStage');
      assert.equal(await visible(page, '#viewer'), true);
      await page.click('#viewer');
      assert.equal(await visible(page, '#viewer'), false);
    });
  });

  it('asks again for a picture that failed to load, showing the waiting shimmer until one shows', async () => {
    const site = mockSite({ state: () => slides({ v: 5, n: 1, total: 3 }), slide: (n) => (n === 1 ? 'fail' : 'picture') });
    await withPage({ site }, async (page) => {
      // The first load is over (the image is complete without a picture) and nothing shows.
      await eventually(async () => assert.equal(await page.locator('.slide[src]').evaluate((img) => img.complete && img.naturalWidth === 0), true));
      assert.equal(site.slideCount, 1);
      assert.equal(await visible(page, '#slideWait'), true);
      assert.equal(await page.locator('.slide.shown').count(), 0);
      await runUntilState(page, 2, 1000);
      await eventually(async () => assert.equal(await page.locator('.slide.shown').count(), 1));
      assert.equal(await visible(page, '#slideWait'), false);
      // Once shown, the same version is not asked for a third time.
      await runUntilState(page, 3, 1000);
      assert.deepEqual(site.requests.filter((r) => r.startsWith('/slide.jpg')), ['/slide.jpg?v=5', '/slide.jpg?v=5']);
    });
  });

  it('offers the download; the deck name shows only while not sharing, as text', async () => {
    const site = mockSite({
      state: sequence([slides({ download: true, name: '<img src=x onerror=window.__x=1>' }),
        slides({ on: false, download: true, name: '<img src=x onerror=window.__x=1>' }), stateDoc()]),
    });
    await withPage({ site }, async (page) => {
      assert.equal(await visible(page, '#download'), true);
      assert.equal(await page.getAttribute('#download', 'href'), '/slides.pdf');
      assert.notEqual(await page.getAttribute('#download', 'download'), null);
      assert.equal(await visible(page, '#deckName'), false);
      await runUntilState(page, 2);
      assert.equal(await visible(page, '#slideStage'), false);
      assert.equal(await visible(page, '#deckName'), true);
      assert.equal(await text(page, '#deckName'), '<img src=x onerror=window.__x=1>');
      assert.equal(await page.locator('#slidesCard img:not(.slide)').count(), 0);
      assert.equal(await page.evaluate(() => window.__x), undefined);
      await runUntilState(page, 3);
      assert.equal(await visible(page, '#slidesCard'), false);
    });
  });
});

describe('captions card', { concurrency: 4 }, () => {
  const captions = (fields) => stateDoc({ captions: { text: 'Bom dia', src: 'pt-BR', ...fields } });
  const cases = [
    { name: 'no language chosen', choose: null, doc: captions({}), main: 'Bom dia', second: null, note: null, lang: null },
    { name: 'the source language chosen', choose: 'pt', doc: captions({}), main: 'Bom dia', second: null, note: null, lang: null },
    { name: 'a translation present', choose: 'en', doc: captions({ tr: 'Good morning' }), main: 'Good morning', second: 'Bom dia', note: null, lang: 'en' },
    { name: 'no translation yet', choose: 'en', doc: captions({}), main: 'Bom dia', second: null, note: 'Traduzindo…', lang: 'en' },
    { name: 'the phone cannot translate', choose: 'ja', doc: captions({ unavailable: true }), main: 'Bom dia', second: null,
      note: 'Tradução para 日本語 indisponível agora — mostrando o original.', lang: 'ja' },
    { name: 'nothing said yet', choose: null, doc: captions({ text: '' }), main: 'Aguardando o apresentador falar…', second: null, note: null, lang: null },
  ];
  for (const c of cases) {
    it(`shows the right lines with ${c.name}`, async () => {
      const site = mockSite({ state: () => c.doc });
      await withPage({ site }, async (page) => {
        assert.deepEqual((await page.locator('#capLang option').allTextContents()).slice(0, 4), ['Original', 'Português', 'English', 'Español']);
        assert.equal(await page.locator('#capLang option').count(), 17);
        let asked = 1;
        if (c.choose) {
          await page.selectOption('#capLang', c.choose);
          asked = 2;
          await settled(page, 2);  // choosing asks at once
        }
        const last = (await stateRequests(page))[asked - 1].url;
        assert.equal(new URL(last, 'http://x').searchParams.get('lang'), c.lang);
        assert.equal(await text(page, '#capMain'), c.main);
        assert.equal(await visible(page, '#capSecond'), c.second !== null);
        if (c.second) assert.equal(await text(page, '#capSecond'), c.second);
        assert.equal(await visible(page, '#capNote'), c.note !== null);
        if (c.note) assert.equal(await text(page, '#capNote'), c.note);
      });
    });
  }

  it('gives up waiting for a translation after 10 s', async () => {
    const site = mockSite({ state: () => captions({}) });
    await withPage({ site }, async (page) => {
      await page.selectOption('#capLang', 'fr');
      await settled(page, 2);
      assert.equal(await text(page, '#capNote'), 'Traduzindo…');
      // Every run up to exactly 10 s after the choice still waits.
      await page.clock.runFor(10000);
      await settled(page, (await stateRequests(page)).length);
      assert.ok((await stateRequests(page)).length > 2);
      assert.equal(await text(page, '#capNote'), 'Traduzindo…');
      await page.clock.runFor(1);
      await runUntilState(page, (await stateRequests(page)).length + 1, 100);
      assert.equal(await text(page, '#capNote'), 'Tradução para Français indisponível agora — mostrando o original.');
    });
  });

  it('suggests the browser\'s language when it differs from the speaker\'s', async () => {
    const site = mockSite({ state: () => captions({}) });
    await withPage({ site, locale: 'es-MX' }, async (page) => {
      assert.equal(await text(page, '#suggest'), '🌐 Ver en Español');
      await page.click('#suggest');
      await settled(page, 2);
      assert.equal(new URL((await stateRequests(page))[1].url, 'http://x').searchParams.get('lang'), 'es');
      assert.equal(await visible(page, '#suggest'), false);
      assert.equal(await page.inputValue('#capLang'), 'es');
    });
  });
});

describe('quiz card', { concurrency: 4 }, () => {
  const me = (fields) => ({ name: 'Ana', score: 0, rank: 0, last: 0, correct: false, ...fields });
  const quiz = (fields) => stateDoc({ quiz: { phase: 'lobby', title: 'Quiz da <i>firma</i>', players: 3, round: 1, ...fields } });
  const question = { id: 'Q1', index: 2, count: 5, text: 'Quanto é 2 + 2?', options: ['3', '4', '5', '<script>window.__x=1</script>'], seconds: 20, remaining: 10000, askCount: 7 };

  it('joins with a nickname cut to 20 units; the lobby greets by name; a rename joins again', async () => {
    let name = null;
    const site = mockSite({
      state: () => quiz(name ? { me: me({ name }) } : {}),
      answers: { '/quiz/join': (body) => { name = body.name; return { ok: true, name }; } },
    });
    await withPage({ site }, async (page) => {
      assert.equal(await text(page, '#quizTitle'), 'Quiz da <i>firma</i>');
      assert.equal(await visible(page, '#quizJoin'), true);
      await page.fill('#nick', '   ');
      await page.click('#joinBtn');
      assert.equal(site.postsTo('/quiz/join').length, 0, 'an empty nickname is not sent');
      await page.locator('#nick').evaluate((field) => { field.value = 'Ana Beatriz Carvalho da Silva'; });
      await page.press('#nick', 'Enter');
      await settled(page, 2);  // a join asks for the state at once
      assert.equal(site.postsTo('/quiz/join')[0].body.name, 'Ana Beatriz Carvalho');
      assert.match(site.postsTo('/quiz/join')[0].body.v, /^[0-9a-f]{32}$/);
      assert.equal(await visible(page, '#quizLobby'), true);
      assert.equal(await text(page, '#lobbyHi'), 'Olá, Ana Beatriz Carvalho!');
      assert.equal(await text(page, '#lobbyPlayers'), '3 jogadores na sala');
      assert.equal(await page.evaluate(() => localStorage.getItem('bc.nick')), 'Ana Beatriz Carvalho');

      await page.click('#renameBtn');
      assert.equal(await visible(page, '#quizJoin'), true);
      await runUntilState(page, 3, 1000);
      assert.equal(await visible(page, '#quizJoin'), true, 'renaming stays in the join view');
      assert.equal(site.postsTo('/quiz/join').length, 1, 'no automatic join while renaming');
      await page.fill('#nick', 'Bia');
      await page.click('#joinBtn');
      await settled(page, 4);
      assert.equal(await text(page, '#lobbyHi'), 'Olá, Bia!');
      assert.equal(await page.evaluate(() => localStorage.getItem('bc.nick')), 'Bia');
    });
  });

  it('sends one join while a join is on its way, however often Enter is pressed', async () => {
    let answerJoin;
    const joinHeld = new Promise((resolve) => { answerJoin = resolve; });
    let joined = false;
    const site = mockSite({
      state: () => quiz(joined ? { me: me({}) } : {}),
      answers: { '/quiz/join': async (body) => { await joinHeld; joined = true; return { ok: true, name: body.name }; } },
    });
    await withPage({ site }, async (page) => {
      try {
        await page.fill('#nick', 'Ana');
        for (let i = 0; i < 3; i++) await page.press('#nick', 'Enter');
        await page.click('#joinBtn', { force: true });
        assert.deepEqual(await page.evaluate(() => window.__probe.posts), ['/quiz/join']);
        assert.equal(await text(page, '#joinBtn'), 'Entrando…');
      } finally {
        answerJoin();
      }
      await eventually(async () => assert.equal(await visible(page, '#quizLobby'), true));
      assert.equal(site.postsTo('/quiz/join').length, 1);
    });
  });

  it('rejoins with the stored nickname once per round', async () => {
    const rounds = [1, 1, 1, 2, 2];
    const site = mockSite({
      state: (n) => quiz({ round: rounds[Math.min(n, rounds.length) - 1] }),
      answers: { '/quiz/join': () => ({ status: 400, body: { error: 'empty' } }) },
    });
    await withPage({ site, init: "localStorage.setItem('bc.nick', 'Bia 🐝')" }, async (page) => {
      await eventually(() => assert.equal(site.postsTo('/quiz/join').length, 1));
      await runUntilState(page, 3, 1000);
      assert.equal(site.postsTo('/quiz/join').length, 1, 'once in round 1');
      await runUntilState(page, 5, 1000);
      await eventually(() => assert.equal(site.postsTo('/quiz/join').length, 2));
      assert.deepEqual(site.postsTo('/quiz/join').map((post) => post.body.name), ['Bia 🐝', 'Bia 🐝']);
      assert.equal(await text(page, '#toast'), 'Não foi possível enviar. Tente de novo.');
    });
  });

  it('answers a question once, within its time, and locks the other options', async () => {
    const held = holdAfterFirst(quiz({ phase: 'question', q: question, me: me({}) }));
    const site = mockSite({ state: held.state, answers: { '/quiz/answer': () => ({ ok: true }) } });
    await withPage({ site }, async (page) => {
      try {
        await page.clock.runFor(100);
        assert.equal(await text(page, '#qIndex'), 'Pergunta 2 de 5');
        assert.equal(await text(page, '#ringNum'), '10');
        const options = page.locator('#qOptions button');
        assert.deepEqual(await options.allTextContents(), question.options);
        assert.equal(await page.evaluate(() => window.__x), undefined);
        // Jumps run each due timer once: one animation frame draws the ring at that moment.
        await page.clock.fastForward(5100);
        assert.equal(await text(page, '#ringNum'), '5');
        assert.equal(await page.locator('.ring').evaluate((e) => e.classList.contains('low')), true);
        await options.nth(1).click();
        await options.nth(2).click({ force: true });
        assert.deepEqual(await page.evaluate(() => window.__probe.posts), ['/quiz/answer']);
        await eventually(() => assert.equal(site.postsTo('/quiz/answer').length, 1));
        assert.deepEqual({ ...site.postsTo('/quiz/answer')[0].body, v: 'v' }, { v: 'v', q: 'Q1', option: 1 });
        assert.deepEqual(await options.evaluateAll((all) => all.map((b) => b.disabled)), [true, true, true, true]);
        assert.equal(await options.nth(1).evaluate((b) => b.classList.contains('chosen')), true);
        assert.match(await text(page, '#qStatus'), /^Resposta enviada/);
      } finally {
        held.release();
      }
    });
  });

  it('sends nothing once the time is up', async () => {
    const held = holdAfterFirst(quiz({ phase: 'question', q: question, me: me({}) }));
    const site = mockSite({ state: held.state, answers: { '/quiz/answer': () => ({ ok: true }) } });
    await withPage({ site }, async (page) => {
      try {
        // The ring is drawn on animation frames: the first one at or after the deadline.
        await page.clock.fastForward(10050);
        assert.equal(await text(page, '#qStatus'), 'Tempo esgotado!');
        assert.equal(await text(page, '#ringNum'), '0');
        // Even a button freed by force sends nothing more than 400 ms after the deadline.
        await page.clock.fastForward(351);
        await page.locator('#qOptions button').nth(0).evaluate((b) => { b.disabled = false; b.click(); });
        assert.deepEqual(await page.evaluate(() => window.__probe.posts), []);
      } finally {
        held.release();
      }
    });
  });

  // The server empties the answers whenever the phone asks, also under the id it asked before,
  // and counts each ask: the page must offer the question afresh when the count moves on,
  // whether the new time is longer or shorter than what was left.
  const reasks = [
    { name: 'while it is still open', between: [], seconds: 20 },
    { name: 'with less time than was left', between: [], seconds: 5 },
    { name: 'after its reveal', between: [quiz({
      phase: 'reveal', q: { ...question, remaining: 0 }, answer: 1, correct: 1, counts: [0, 1, 0, 0],
      me: me({ score: 900, rank: 1, last: 900, correct: true }), top: [{ name: 'Ana', score: 900 }],
    })], seconds: 20 },
  ];
  for (const c of reasks) {
    it(`offers a question asked again under the same id ${c.name}`, async () => {
      const ask = (remaining, fields = {}, again = {}) =>
        quiz({ phase: 'question', q: { ...question, remaining, ...again }, me: me({}), ...fields });
      // One state request a second: the second one sees the same question 1 s on, answered; the
      // last one the next ask.
      const docs = [ask(10000), ask(9000, { answer: 1 }), ...c.between,
        ask(c.seconds * 1000, {}, { seconds: c.seconds, askCount: question.askCount + 1 })];
      const site = mockSite({ state: sequence(docs), answers: { '/quiz/answer': () => ({ ok: true }) } });
      await withPage({ site }, async (page) => {
        const options = page.locator('#qOptions button');
        await options.nth(1).click();
        await eventually(() => assert.equal(site.postsTo('/quiz/answer').length, 1));
        await runUntilState(page, 2, 1000);
        assert.deepEqual(await options.evaluateAll((all) => all.map((b) => b.disabled)), [true, true, true, true]);
        for (let n = 3; n <= docs.length; n++) await runUntilState(page, n, 1000);
        await page.clock.runFor(100);
        assert.equal(await visible(page, '#quizQuestion'), true);
        assert.deepEqual(await options.evaluateAll((all) => all.map((b) => [b.disabled, b.className])),
          [0, 1, 2, 3].map((i) => [false, `qopt c${i}`]));
        assert.equal(await text(page, '#qStatus'), 'Toque na sua resposta');
        assert.equal(await text(page, '#ringNum'), String(c.seconds));
        await options.nth(2).click();
        await eventually(() => assert.equal(site.postsTo('/quiz/answer').length, 2));
        assert.deepEqual({ ...site.postsTo('/quiz/answer')[1].body, v: 'v' }, { v: 'v', q: 'Q1', option: 2 });
      });
    });
  }

  const lateFailures = [
    { name: 'a refusal', answer: { status: 400, body: { error: 'bad' } }, toast: null },
    { name: 'a network failure', answer: 'fail', toast: 'Sem conexão com o apresentador.' },
  ];
  for (const c of lateFailures) {
    it(`keeps the options locked when ${c.name} arrives after the time is up`, async () => {
      const held = holdAfterFirst(quiz({ phase: 'question', q: { ...question, remaining: 3000 }, me: me({}) }));
      let answerNow;
      const answerHeld = new Promise((resolve) => { answerNow = resolve; });
      const site = mockSite({ state: held.state, answers: { '/quiz/answer': () => answerHeld } });
      await withPage({ site }, async (page) => {
        try {
          const options = page.locator('#qOptions button');
          await options.nth(1).click();
          await eventually(() => assert.equal(site.postsTo('/quiz/answer').length, 1));
          await page.clock.fastForward(3100);
          assert.equal(await text(page, '#ringNum'), '0');
          answerNow(c.answer);
          // The answer is forgotten, and with no time left nothing can be chosen again.
          await eventually(async () => assert.equal(await options.nth(1).evaluate((b) => b.classList.contains('chosen')), false));
          assert.deepEqual(await options.evaluateAll((all) => all.map((b) => [b.disabled, b.className])),
            [0, 1, 2, 3].map((i) => [true, `qopt c${i}`]));
          assert.equal(await text(page, '#qStatus'), 'Tempo esgotado!');
          if (c.toast) assert.equal(await text(page, '#toast'), c.toast);
        } finally {
          answerNow('fail');
          held.release();
        }
      });
    });
  }

  const refusals = [
    { answer: { status: 403, body: { error: 'join' } }, status: 'Entre com um apelido para responder.', locked: false },
    { answer: { status: 409, body: { error: 'late' } }, status: 'Tempo esgotado.', locked: true },
    { answer: { status: 409, body: { error: 'closed' } }, status: 'Tempo esgotado.', locked: true },
    { answer: { status: 400, body: { error: 'bad' } }, status: 'Não foi possível enviar. Tente de novo.', locked: false },
  ];
  for (const c of refusals) {
    it(`an answer refused with "${c.answer.body.error}" says so`, async () => {
      const site = mockSite({ state: () => quiz({ phase: 'question', q: question, me: me({}) }), answers: { '/quiz/answer': () => c.answer } });
      await withPage({ site }, async (page) => {
        await page.locator('#qOptions button').nth(0).click();
        await eventually(async () => assert.equal(await text(page, '#qStatus'), c.status));
        assert.equal(await page.locator('#qOptions button').nth(2).isDisabled(), c.locked);
      });
    });
  }

  it('reveals the result, the counts, the standing and the top list as text', async () => {
    const hostile = '<img src=x onerror=window.__x=1>';
    const reveal = quiz({
      phase: 'reveal', q: { ...question, remaining: 0 }, answer: 1, correct: 1, counts: [1, 3, 0, 0],
      me: me({ score: 1850, rank: 2, last: 850, correct: true }),
      top: [{ name: hostile, score: 2000 }, { name: 'Ana', score: 1850 }],
    });
    const site = mockSite({ state: () => reveal });
    await withPage({ site }, async (page) => {
      assert.equal(await text(page, '#rMark'), '✓');
      assert.equal(await text(page, '#rLine1'), 'Acertou!');
      assert.equal(await text(page, '#rLine2'), '+850 pontos');
      const labels = await page.locator('#rRows .resText').allTextContents();
      assert.deepEqual(labels, ['3', '✓ 4sua', '5', '<script>window.__x=1</script>']);
      assert.deepEqual(await page.locator('#rRows .resNum').allTextContents(), ['1', '3', '0', '0']);
      assert.equal(await text(page, '#rStanding'), 'Você está em 2º · 1.850 pontos');
      assert.deepEqual(await page.locator('#rStanding b').allTextContents(), ['2º']);
      assert.deepEqual(await page.locator('#rTop li .name').allTextContents(), [hostile, 'Ana']);
      assert.deepEqual(await page.locator('#rTop li').evaluateAll((items) => items.map((i) => i.classList.contains('me'))), [false, true]);
      assert.equal(await page.locator('#quizCard img, #quizCard script').count(), 0);
      assert.equal(await page.evaluate(() => window.__x), undefined);
    });
  });

  const ordinals = [
    { locale: 'en-US', ranks: [1, 2, 3, 4, 11, 12, 13, 21, 22, 111], expected: ['1st', '2nd', '3rd', '4th', '11th', '12th', '13th', '21st', '22nd', '111th'] },
    { locale: 'es-ES', ranks: [1, 2], expected: ['1.º', '2.º'] },
    { locale: 'pt-PT', ranks: [1, 3], expected: ['1º', '3º'] },
  ];
  for (const c of ordinals) {
    it(`writes ranks as ordinals in ${c.locale}`, async () => {
      const docs = c.ranks.map((rank, i) => quiz({
        phase: 'reveal', q: { ...question, id: `R${i}`, remaining: 0 }, correct: 0, counts: [0, 0, 0, 0], me: me({ rank, score: 10 }), top: [],
      }));
      const site = mockSite({ state: sequence(docs) });
      await withPage({ site, locale: c.locale }, async (page) => {
        const seen = [];
        for (let n = 1; n <= docs.length; n++) {
          await runUntilState(page, n, 1000);
          seen.push(await text(page, '#rStanding b'));
        }
        assert.deepEqual(seen, c.expected);
      });
    });
  }

  it('shows the podium second, first, third and throws confetti once per round', async () => {
    const podium = (round) => quiz({
      phase: 'podium', round, me: me({ rank: 3, score: 700 }),
      top: [{ name: 'Caio', score: 2100 }, { name: 'Bia', score: 1500 }, { name: 'Ana', score: 700 }],
    });
    let current = podium(1);
    const site = mockSite({ state: () => current });
    await withPage({ site, reducedMotion: 'no-preference' }, async (page) => {
      assert.deepEqual(await page.locator('#podium .pname').allTextContents(), ['Bia', 'Caio', 'Ana']);
      assert.deepEqual(await page.locator('#podium .ppts').allTextContents(), ['1.500 pts', '2.100 pts', '700 pts']);
      assert.deepEqual(await page.locator('#podium .pblock').evaluateAll((b) => b.map((e) => e.style.height)), ['96px', '130px', '72px']);
      assert.equal(await text(page, '#podiumMe'), 'Você ficou em 3º com 700 pontos');
      assert.equal(await visible(page, '#confetti'), true);
      // Jumps: each animation frame due is drawn once, not every frame of the fall.
      await page.clock.fastForward(4199);
      assert.equal(await visible(page, '#confetti'), true);
      await page.clock.fastForward(100);
      await runUntilState(page, (await stateRequests(page)).length + 1, 100);
      assert.ok((await stateRequests(page)).length >= 3, 'the podium came again in the same round');
      assert.equal(await visible(page, '#confetti'), false, 'over after 4.2 s and not thrown again');
      current = podium(2);
      await runUntilState(page, (await stateRequests(page)).length + 1, 100);
      assert.equal(await visible(page, '#confetti'), true, 'a new round celebrates again');
    });
  });

  it('throws no confetti for a visitor who prefers less motion', async () => {
    const site = mockSite({ state: () => quiz({ phase: 'podium', me: me({}), top: [] }) });
    await withPage({ site, reducedMotion: 'reduce' }, async (page) => {
      assert.equal(await visible(page, '#quizPodium'), true);
      assert.deepEqual(await page.locator('#podium .pname').allTextContents(), ['—', '—', '—']);
      assert.equal(await visible(page, '#confetti'), false);
    });
  });

  it('forgets the quiz when the state has none', async () => {
    const site = mockSite({ state: sequence([quiz({ me: me({}) }), stateDoc()]) });
    await withPage({ site }, async (page) => {
      assert.equal(await visible(page, '#quizLobby'), true);
      await runUntilState(page, 2, 1000);
      assert.equal(await visible(page, '#quizCard'), false);
    });
  });
});
