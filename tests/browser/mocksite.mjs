// The audience page against answers from the test: the built page at a made-up address, each
// request answered by the test's table, the page's clock held by the test.
import assert from 'node:assert/strict';

import { eventually, HANG_GUARD_MS, PAUSE_AHEAD_MS, phoneContext, readPage } from './support.mjs';

export const BASE = 'http://audience.test/';
export const START = Date.UTC(2026, 0, 15, 12, 0, 0);

export function stateDoc(fields = {}) {
  return { poll: null, voted: false, slides: null, reactions: false, captions: null, quiz: null, ...fields };
}

// Wraps fetch before the page runs, so each state request is seen with the page's own time and
// each request, state or post, is known to be settled (answered or failed) before the clock
// moves on. Also gives the test a switch for the tab's visibility.
export const pageProbe = `(() => {
  const original = window.fetch.bind(window);
  window.__probe = { state: [], settled: 0, posts: [], postsSettled: 0 };
  window.fetch = function (url, init) {
    const promise = original(url, init);
    if (!String(url).startsWith('/state')) {
      window.__probe.posts.push(String(url));
      promise.then((r) => r.clone().text()).catch(() => {}).finally(() => { window.__probe.postsSettled += 1; });
    }
    if (String(url).startsWith('/state')) {
      window.__probe.state.push({ url: String(url), at: Date.now() });
      promise.then((r) => r.clone().text()).catch(() => {}).finally(() => { window.__probe.settled += 1; });
    }
    return promise;
  };
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (value) => { hidden = value; document.dispatchEvent(new Event('visibilitychange')); };
})();`;

const tinyPNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

/// Answers: `state(n, url)` for the n-th state request (from 1) gives a document, a
/// {status, body} answer or 'fail' (the request is aborted); `answers[path](body, n)` likewise
/// for posts (a promise may hold the answer back); `slide(n)` gives 'fail' when the n-th picture
/// request is to fail, anything else for a picture. Every request is recorded.
export function mockSite({ state = () => stateDoc(), answers = {}, slide = () => 'picture' } = {}) {
  const html = readPage();
  const site = { requests: [], posts: [], stateCount: 0, slideCount: 0 };
  site.handler = async (route, url) => {
    const request = route.request();
    site.requests.push(url.pathname + url.search);
    const reply = async (answer) => {
      if (answer === 'fail') return route.abort('connectionrefused');
      const { status = 200, body = {} } = answer && 'status' in answer ? answer : { body: answer };
      return route.fulfill({ status, contentType: 'application/json; charset=utf-8', body: JSON.stringify(body) });
    };
    if (url.pathname === '/' && request.method() === 'GET') {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    }
    if (url.pathname === '/state') {
      site.stateCount += 1;
      return reply(await state(site.stateCount, url));
    }
    if (url.pathname === '/slide.jpg') {
      site.slideCount += 1;
      if (slide(site.slideCount) === 'fail') return route.abort('connectionreset');
      return route.fulfill({ status: 200, contentType: 'image/png', body: tinyPNG });
    }
    if (request.method() === 'POST') {
      const body = JSON.parse(request.postData() || 'null');
      site.posts.push({ path: url.pathname, body, contentType: request.headers()['content-type'] });
      const count = site.posts.filter((post) => post.path === url.pathname).length;
      const answer = answers[url.pathname] ? await answers[url.pathname](body, count) : { status: 404, body: { error: 'notfound' } };
      return reply(answer);
    }
    return route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"notfound"}' });
  };
  site.postsTo = (path) => site.posts.filter((post) => post.path === path);
  return site;
}

/// A phone page on the mock site with the clock installed and paused.
export async function openPage(browser, { site, locale = 'pt-BR', init, reducedMotion = 'reduce', contextOptions = {} } = {}) {
  const context = await phoneContext(browser, { base: BASE, handler: site.handler, locale, reducedMotion, ...contextOptions });
  await context.addInitScript(pageProbe);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  await page.clock.install({ time: START });
  await page.clock.pauseAt(START + PAUSE_AHEAD_MS);
  await page.goto(BASE);
  await settled(page, 1);
  return { context, page };
}

/// Waits until the page has handled its n-th state request (answer or failure).
export async function settled(page, n) {
  await eventually(async () => {
    const done = await page.evaluate(() => window.__probe.settled);
    if (done < n) throw new Error(`${done} of ${n} state requests settled`);
  });
  // The page's own handling follows in the same turn; one more round trip makes sure.
  await page.evaluate(() => 0);
}

/// Waits until the page has handled the answers to its first n posts (answer or failure).
export async function postsSettled(page, n) {
  await eventually(async () => {
    const done = await page.evaluate(() => window.__probe.postsSettled);
    if (done < n) throw new Error(`${done} of ${n} posts settled`);
  });
  await page.evaluate(() => 0);
}

export async function stateRequests(page) {
  return page.evaluate(() => window.__probe.state);
}

/// Moves the clock on in steps until the page made its n-th state request and handled it.
export async function runUntilState(page, n, step = 250) {
  const end = Date.now() + HANG_GUARD_MS;
  for (;;) {
    if ((await stateRequests(page)).length >= n) return settled(page, n);
    if (Date.now() > end) throw new Error(`no state request ${n}`);
    await page.clock.runFor(step);
    // The page plans its next request only once it has handled the last answer.
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// Each case runs in its own context, closed whatever happens, and ends asserting that nothing
// left for an address outside the page's own. `browser()` gives the file's one browser.
export function casesOn(browser) {
  return async function withPage(options, body) {
    const { context, page } = await openPage(browser(), options);
    try {
      await body(page, context);
      assert.deepEqual(context.outside, [], 'requests that left the page\'s server');
    } finally {
      await context.close();
    }
  };
}
