// The search page, the share pages and the 404 in Debian's Chromium against a scratch service:
// rows equal to the JSON API's in each order, type filter, pages, the count and the last page,
// highlights, the fallback notice, an empty type with its way out, share page and back, the copy
// button, scripts off, stale answers dropped, an input method's composition, the service gone
// mid-typing, the over-long key, a name that reverses itself, keys from pills, no console error
// or CSP violation, and axe-core finding nothing serious. Usage: node pages_test.mjs <cumulo-server>
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {bidiShare, hostileShares, launchChromium, packages, startService} from './service.mjs';

const typeWords = {album: '相册', file: '文件', folder: '文件夹'};
const key = '照片';  // 65 shares of the sample of 2000, of all three types: four pages

const serverPath = process.argv[2];
let origin;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const problems = [];  // console errors, page errors and policy violations, on any page
const refusedOnPurpose = new Set();  // addresses visited for their 4xx, which Chromium logs

async function gotoRefused(page, path) {
  refusedOnPurpose.add(origin + path);
  return page.goto(origin + path);
}

async function api(query) {
  const answer = await fetch(`${origin}/api/v1/?${new URLSearchParams({limit: '20', sort: 'size', ...query})}`);
  assert.equal(answer.status, 200);
  return (await answer.json()).list;
}

// A row as the page should show it, from the API's record.
function expectedRow(record) {
  const [id, uk] = record.idAuk.split('|');
  const path = /^[1-9][0-9]*$/.test(id) ? `/share/link?uk=${uk}&shareid=${id}` : `/s/${id}`;
  return {name: record.name, type: typeWords[record.type], href: path, bytes: Number(record.size)};
}

// The size text is the window's (three significant digits, truncated, 1024-based units), in
// Chinese below a kilobyte.
function assertSizeText(text, bytes) {
  const units = {字节: 1, KB: 2 ** 10, MB: 2 ** 20, GB: 2 ** 30, TB: 2 ** 40};
  const match = /^(\d+)(?:\.(\d+))? (字节|KB|MB|GB|TB)$/.exec(text);
  assert.ok(match, `size text "${text}"`);
  const step = 10 ** -(match[2]?.length ?? 0);
  const shown = Number(match[1] + (match[2] ? '.' + match[2] : ''));
  const value = bytes / units[match[3]];
  assert.ok(value >= shown - 1e-9 && value < shown + step, `${bytes} bytes shown as "${text}"`);
}

async function pageRows(page) {
  return page.$$eval('#results tbody tr', (rows) => rows.map((row) => ({
    number: Number(row.cells[0].textContent),
    name: row.cells[1].textContent,
    href: row.cells[1].querySelector('a').getAttribute('href'),
    type: row.cells[2].textContent,
    size: row.cells[3].textContent,
  })));
}

async function assertRowsEqualApi(page, query, firstNumber = 1) {
  const expected = (await api(query)).map(expectedRow);
  const rows = await pageRows(page);
  assert.ok(expected.length > 0, `the API finds shares for ${JSON.stringify(query)}`);
  assert.deepEqual(rows.map(({name, type, href}) => ({name, type, href})),
                   expected.map(({name, type, href}) => ({name, type, href})), JSON.stringify(query));
  rows.forEach((row, i) => {
    assert.equal(row.number, firstNumber + i);
    assertSizeText(row.size, expected[i].bytes);
  });
  return rows;
}

// Waits until the status line has changed from `before` and the results are not loading.
async function waitForStatusChange(page, before) {
  await page.waitForFunction((old) => {
    const status = document.getElementById('result-status');
    return status.textContent !== old && !document.getElementById('results').hasAttribute('aria-busy');
  }, {timeout: 5000}, before);
}

const statusText = (page) => page.$eval('#result-status', (status) => status.textContent);
const query = (page) => page.evaluate(() => Object.fromEntries(new URLSearchParams(location.search)));

async function watch(page, name) {
  page.on('console', (message) => {
    if (refusedOnPurpose.has(message.location()?.url))
      return;
    if (message.type() === 'error' || message.type() === 'warn')
      problems.push(`${name}: console ${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`${name}: page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    if (request.failure()?.errorText !== 'net::ERR_ABORTED')  // a stale search, cancelled
      problems.push(`${name}: request failed: ${request.url()} ${request.failure()?.errorText}`);
  });
  await page.exposeFunction('reportViolation', (text) => problems.push(`${name}: CSP violation: ${text}`));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (event) =>
      window.reportViolation(`${event.violatedDirective} ${event.blockedURI}`));
  });
}

const axeSource = readFileSync(packages.resolve('axe-core/axe.min.js'), 'utf8');

async function assertAccessible(page, what) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, {resultTypes: ['violations']}));
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [],
                   `axe on ${what}`);
}

const checks = [];
const check = (name, body) => checks.push({name, body});

check('typing searches, and the rows equal the API\'s', async ({page}) => {
  await page.goto(origin + '/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'key', 'the box has the caret');
  const before = await statusText(page);
  await page.type('#key', key);
  await waitForStatusChange(page, before);
  await assertRowsEqualApi(page, {key, sort: 'relevance'});
  const total = (await (await fetch(`${origin}/api/v1/?${new URLSearchParams({key, limit: '0'})}`)).json()).total.count;
  assert.equal(await statusText(page), `“${key}”：找到 ${total} 个资源；第 1 页，第 1–20 个。`);
  assert.deepEqual(await query(page), {key, in: '', sort: 'relevance'}, 'the address holds the query');
  assert.deepEqual(await page.$$eval('#results tbody tr:first-child mark', (marks) => marks.map((m) => m.textContent)),
                   [key], 'the key is marked in the name');
  assert.equal(await page.$eval('#result-status', (s) => s.getAttribute('role')), 'status');
});

check('the type filter', async ({page}) => {
  const before = await statusText(page);
  await page.click('input[name="in"][value="folder"]');
  await waitForStatusChange(page, before);
  const rows = await assertRowsEqualApi(page, {key, in: 'folder', sort: 'relevance'});
  assert.ok(rows.every((row) => row.type === '文件夹'));
  assert.equal((await query(page)).in, 'folder');
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('input[name="in"][value=""]').checked);
  await page.waitForFunction(() => document.querySelectorAll('#results tbody tr').length === 20);
  await assertRowsEqualApi(page, {key, sort: 'relevance'});
});

check('next page, previous page and Back', async ({page}) => {
  await page.click('a[rel="next"]');
  await page.waitForFunction(() => new URLSearchParams(location.search).get('page') === '2');
  await page.waitForFunction(() => document.querySelector('#results tbody td')?.textContent === '21');
  await assertRowsEqualApi(page, {key, sort: 'relevance', start: '20'}, 21);
  await page.click('a[rel="next"]');
  await page.waitForFunction(() => document.querySelector('#results tbody td')?.textContent === '41');
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('#results tbody td')?.textContent === '21');
  await page.click('a[rel="prev"]');
  await page.waitForFunction(() => document.querySelector('#results tbody td')?.textContent === '1');
  await assertRowsEqualApi(page, {key, sort: 'relevance'});
});

check('both size orders and back to relevance', async ({page}) => {
  const sortedBy = (order) => page.waitForFunction(
      (wanted) => (document.querySelector('th.size').getAttribute('aria-sort') || 'none') === wanted, {}, order);
  await page.click('th.size a');
  await sortedBy('ascending');
  await assertRowsEqualApi(page, {key, desc: 'f'});
  await page.click('th.size a');
  await sortedBy('descending');
  await assertRowsEqualApi(page, {key, desc: 't'});
  assert.equal(await page.$eval('#sort', (select) => select.value), 'size-desc', 'the form follows the order');
  await page.select('#sort', 'relevance');
  await sortedBy('none');
  await assertRowsEqualApi(page, {key, sort: 'relevance'});
  assert.equal((await query(page)).sort, 'relevance');
});

check('a fallback says what it did, and an empty type offers every type', async ({page}) => {
  await page.goto(`${origin}/?key=zhaopian`);  // 照片 in pinyin
  assert.equal(await page.$eval('#result-status strong', (s) => s.textContent),
               '没有完全匹配“zhaopian”的资源；以下按拼音找到。');
  await assertRowsEqualApi(page, {key: 'zhaopian', sort: 'relevance'});
  assert.equal(await page.$eval('#results tbody tr:first-child mark', (m) => m.textContent), key);
  await page.goto(`${origin}/?key=${encodeURIComponent('坏名字')}&in=album`);
  assert.equal(await statusText(page), '没有找到名称含有“坏名字”的相册。');
  assert.equal(await page.$eval('.elsewhere a', (a) => a.textContent), '在全部类型中搜索');
  await Promise.all([page.waitForFunction(() => new URLSearchParams(location.search).get('in') === ''),
                     page.click('.elsewhere a')]);
  await page.waitForFunction(() => document.querySelectorAll('#results tbody tr').length === 2);
  assert.equal(await page.$eval('input[name="in"][value=""]', (radio) => radio.checked), true);
});

check('a stale answer never replaces a newer one', async ({page}) => {
  await page.setRequestInterception(true);
  let held = null;
  const handler = (request) => {
    if (!held && request.url().includes('key=2&')) held = request;  // the first search, of one letter
    else request.continue();
  };
  page.on('request', handler);
  await page.$eval('#key', (box) => { box.value = ''; });
  await page.type('#key', '2');
  await new Promise((done) => setTimeout(done, 400));  // the debounced search is sent and held
  assert.ok(held, 'the first search was sent');
  await page.type('#key', '015');
  await page.waitForFunction(() => new URLSearchParams(location.search).get('key') === '2015');
  await held.continue().catch(() => {});  // aborted by the page already, or answered late
  await new Promise((done) => setTimeout(done, 300));
  page.off('request', handler);
  await page.setRequestInterception(false);
  assert.equal(await page.$eval('#key', (box) => box.value), '2015');
  assert.equal((await query(page)).key, '2015');
  await assertRowsEqualApi(page, {key: '2015', sort: 'relevance'});
});

check('a share page and back', async ({page}) => {
  const [first] = await pageRows(page);
  await Promise.all([page.waitForNavigation(), page.click('#results tbody a')]);
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, first.href);
  assert.equal(await page.$eval('h1', (h) => h.textContent), first.name);
  const facts = await page.$$eval('.facts dd', (dds) => dds.map((dd) => dd.textContent));
  assert.equal(facts[0], first.type);
  assert.ok(facts[1].startsWith(first.size) && (/（[\d,]+ 字节）/.test(facts[1]) || / 字节$/.test(first.size)), facts[1]);
  await assertAccessible(page, 'a share page');
  await Promise.all([page.waitForNavigation(), page.click('[data-back]')]);
  await page.waitForSelector('#results tbody tr');
  assert.equal((await pageRows(page))[0].name, first.name);
});

check('the copy button puts the address on the clipboard', async ({page, browser}) => {
  await browser.defaultBrowserContext().overridePermissions(origin, ['clipboard-read', 'clipboard-sanitized-write']);
  await page.goto(origin + '/s/xBad_1');
  await page.click('#copy-address');
  await page.waitForFunction(() => document.getElementById('copy-note').textContent !== '');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), origin + '/s/xBad_1');
  assert.equal(await page.$eval('#copy-note', (note) => note.textContent), '地址已复制。');
});

check('hostile names are shown as text', async ({page}) => {
  await page.goto(`${origin}/?key=${encodeURIComponent('坏名字')}&in=&sort=size`);
  const names = (await pageRows(page)).map((row) => row.name);
  assert.deepEqual(names, hostileShares.map((share) => share.name));
  assert.equal(await page.$$eval('#results img, #results script', (found) => found.length), 0);
  await page.goto(origin + '/share/link?uk=77&shareid=7001');
  assert.equal(await page.$eval('h1', (h) => h.textContent), hostileShares[0].name);
  assert.match(await page.title(), /坏名字/);
});

check('keyboard: skip link first, "/" to the box, focus visible', async ({page}) => {
  await page.goto(`${origin}/?key=${encodeURIComponent(key)}&in=&sort=size`);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, 'none', 'the focused element shows an outline');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'key');
});

check('scripts off: the form and the pages give the same rows', async ({browser}) => {
  const page = await browser.newPage();
  await watch(page, 'scripts off');
  await page.setJavaScriptEnabled(false);
  await page.goto(origin + '/');
  await page.type('#key', key);
  await page.click('input[name="in"][value="album"]');
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  assert.deepEqual(await query(page), {key, in: 'album', sort: 'relevance'});
  await assertRowsEqualApi(page, {key, in: 'album', sort: 'relevance'});
  await page.goto(`${origin}/?key=${encodeURIComponent(key)}&in=&sort=size-desc&page=2`);
  await assertRowsEqualApi(page, {key, desc: 't', start: '20'}, 21);
  assert.equal(await page.$eval('#copy-address', (b) => b.hidden).catch(() => null), null, 'no copy button here');
  await page.goto(origin + '/s/xBad_1');
  assert.equal(await page.$eval('#copy-address', (button) => button.hidden), true, 'a button that cannot work is hidden');
  await page.close();
});

check('the 404 page and a refused search', async ({page}) => {
  const missing = await gotoRefused(page, '/no/such/page');
  assert.equal(missing.status(), 404);
  assert.equal(await page.$eval('h1', (h) => h.textContent), '找不到这个页面');
  await assertAccessible(page, 'the 404 page');
  const noShare = await gotoRefused(page, '/share/link?uk=1&shareid=1');
  assert.equal(noShare.status(), 404);
  const refused = await gotoRefused(page, `/?key=${encodeURIComponent(key)}&page=0`);
  assert.equal(refused.status(), 400);
  assert.match(await statusText(page), /页码/);
});

check('axe finds nothing serious on the search page and a result page, light and dark, 360 and 1280 px', async ({page}) => {
  for (const width of [360, 1280]) {
    await page.setViewport({width, height: 800});
    for (const scheme of ['light', 'dark']) {
      await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
      await page.goto(origin + '/');
      await assertAccessible(page, `the search page (${scheme}, ${width} px)`);
      await page.goto(`${origin}/?key=${encodeURIComponent(key)}&in=&sort=relevance&page=2`);
      await assertAccessible(page, `a result page (${scheme}, ${width} px)`);
      await page.goto(origin + '/share/link?uk=77&shareid=7001');
      await assertAccessible(page, `a share page (${scheme}, ${width} px)`);
    }
  }
  await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
  await page.setViewport({width: 1280, height: 800});
});

check('nothing wider than the window at 360 px and at 1920 px', async ({page}) => {
  for (const width of [360, 1920]) {
    await page.setViewport({width, height: 800});
    for (const path of [`/?key=${encodeURIComponent(key)}&in=&sort=size-desc`, '/share/link?uk=77&shareid=7001', '/s/xBad_1']) {
      await page.goto(origin + path);
      const scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(scrollWidth <= width, `${path} is ${scrollWidth} px wide in a ${width} px window`);
    }
  }
  await page.setViewport({width: 1280, height: 800});
});

// Keys of the search page's own requests, as they leave.
function recordSearches(page) {
  const sent = [];
  const onRequest = (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/' && url.searchParams.has('key')) sent.push(url.searchParams.get('key'));
  };
  page.on('request', onRequest);
  return {sent, stop: () => page.off('request', onRequest)};
}

check('an input method: nothing is searched while composing, the committed text is', async ({page}) => {
  await page.goto(origin + '/');
  const searches = recordSearches(page);
  const cdp = await page.createCDPSession();
  await page.focus('#key');
  for (const text of ['z', 'zh', 'zhao', 'zhaop', 'zhaopian']) {
    await cdp.send('Input.imeSetComposition', {text, selectionStart: text.length, selectionEnd: text.length});
    await sleep(350);  // longer than the pause after which typed text is searched
  }
  assert.equal(await page.$eval('#key', (box) => box.value), 'zhaopian', 'the composition shows in the box');
  assert.deepEqual(searches.sent, [], 'no search left while composing');
  const before = await statusText(page);
  const committed = Date.now();
  await cdp.send('Input.insertText', {text: key});
  await waitForStatusChange(page, before);
  console.log(`  composed "${key}": rows shown ${Date.now() - committed} ms after the commit`);
  searches.stop();
  await cdp.detach();
  assert.deepEqual(searches.sent, [key], 'one search, of the committed text');
  assert.equal((await query(page)).key, key);
  await assertRowsEqualApi(page, {key, sort: 'relevance'});
});

check('the service stopped mid-typing: page, box and rows stay, the address agrees, a retry works', async ({browser}) => {
  const spare = await startService(serverPath, 200);
  const port = new URL(spare.origin).port;
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  let again = null;
  try {
    await page.goto(spare.origin + '/');
    await page.type('#key', '坏名');
    await page.waitForFunction(() => document.querySelectorAll('#results tbody tr').length === 2);
    await spare.stop();
    await page.type('#key', '字');
    await page.waitForSelector('#result-status .failure', {timeout: 5000});
    assert.match(await statusText(page), /无法连接到搜索服务/);
    assert.equal(page.url().startsWith(spare.origin), true, 'still the page, not the browser\'s error');
    assert.equal(await page.$$eval('#results tbody tr', (rows) => rows.length), 2, 'the rows stay');
    assert.equal(await page.$eval('#key', (box) => box.value), '坏名字');
    assert.equal((await query(page)).key, '坏名字', 'the address says what the box says');
    again = await startService(serverPath, 200, `127.0.0.1:${port}`);
    await page.click('#result-status button.retry');
    await page.waitForFunction(() => !document.querySelector('#result-status .failure')
                               && !document.getElementById('results').hasAttribute('aria-busy'));
    assert.equal(await statusText(page), '“坏名字”：找到 2 个资源。');
    // Typing made one entry; Back leads before it, and the box follows the address.
    await page.goBack();
    await page.waitForFunction(() => document.getElementById('key').value === '' && location.search === '');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await spare.stop();
    if (again) await again.stop();
  }
});

check('an over-long key: the box stops at the bound and says so; an address too long gets a page in Chinese', async ({page}) => {
  await page.goto(origin + '/');
  assert.equal(await page.$eval('#key', (box) => box.maxLength), 85);
  const cdp = await page.createCDPSession();
  await page.focus('#key');
  const before = await statusText(page);
  await cdp.send('Input.insertText', {text: '三'.repeat(2000)});
  await cdp.detach();
  await waitForStatusChange(page, before);
  assert.equal(await page.$eval('#key', (box) => box.value), '三'.repeat(85));
  assert.equal((await query(page)).key, '三'.repeat(85));
  assert.match(await page.$eval('#key-limit', (note) => note.textContent), /最多 85 个字/);
  assert.match(await statusText(page), /没有找到名称含有/, 'searched, not refused');

  const long = await gotoRefused(page, '/?key=' + encodeURIComponent('三'.repeat(2000)) + '&in=');
  assert.equal(long.status(), 414);
  assert.equal(await page.$eval('h1', (h) => h.textContent), '搜索地址太长');
  assert.equal(await page.$eval('#key', (box) => box.value), '三'.repeat(85), 'the key is kept, cut to the bound');
  await assertAccessible(page, 'the 414 page');
  const ninety = await gotoRefused(page, '/?key=' + encodeURIComponent('三'.repeat(90)));
  assert.equal(ninety.status(), 400);
  assert.match(await statusText(page), /关键词太长：最多 256 字节（85 个汉字）/);
  assert.equal(await page.$eval('#key', (box) => box.value), '三'.repeat(85));
});

check('counts, the last page, and a page past it', async ({page}) => {
  await page.goto(`${origin}/?key=${encodeURIComponent(key)}&in=&sort=relevance`);
  const total = (await (await fetch(`${origin}/api/v1/?${new URLSearchParams({key, limit: '0'})}`)).json()).total.count;
  const pages = Math.ceil(total / 20);
  assert.ok(pages > 2, `${key} fills more than two pages`);
  assert.match(await statusText(page), new RegExp(`找到 ${total} 个资源；第 1 页`));
  assert.match(await page.$eval('nav.pages', (nav) => nav.textContent), new RegExp(`共 ${pages} 页`));
  await page.click('nav.pages a:last-child');
  await page.waitForFunction((last) => new URLSearchParams(location.search).get('page') === String(last), {}, pages);
  await page.waitForFunction((rows) => document.querySelectorAll('#results tbody tr').length === rows, {},
                             total - 20 * (pages - 1));
  assert.equal(await page.$('a[rel="next"]'), null);
  await page.goto(`${origin}/?key=${encodeURIComponent(key)}&in=&sort=relevance&page=${pages + 1}`);
  assert.match(await statusText(page), new RegExp(`只有 ${pages} 页，没有第 ${pages + 1} 页`));
  await page.click('#results nav.pages a');
  await page.waitForFunction((last) => new URLSearchParams(location.search).get('page') === String(last), {}, pages);
  await page.waitForSelector('#results tbody tr');
});

check('a name that reverses itself shows what it holds', async ({page}) => {
  const shown = 'zqx5 ‹U+202E›exe.txt';
  await page.goto(`${origin}/?key=${encodeURIComponent('zqx5 \u202e')}&in=&sort=relevance`);
  const rows = await pageRows(page);
  assert.deepEqual(rows.map((row) => [row.name, row.size]), [[shown, '0 字节']]);
  assert.match(await statusText(page), /“zqx5 ‹U\+202E›”/, 'the key is shown as it is too');
  assert.equal(await page.$eval('#key', (box) => box.value), 'zqx5 ', 'the box holds what may be searched again');
  assert.ok(!(await page.content()).includes('\u202e'), 'no override reaches the page');
  await page.goto(`${origin}/share/link?uk=${bidiShare.uk}&shareid=${bidiShare.shareid}`);
  assert.equal(await page.$eval('h1', (h) => h.textContent), shown);
  assert.ok((await page.title()).startsWith(shown));
  assert.equal((await page.$$eval('.facts dd', (dds) => dds.map((dd) => dd.textContent)))[1], '0 字节');
  assert.ok(!(await page.content()).includes('\u202e'));
});

check('"/" from a pill or the order; arrow keys through the pills make one history entry', async ({page}) => {
  await page.goto(`${origin}/?key=${encodeURIComponent(key)}&in=&sort=relevance`);
  await page.focus('input[name="in"][value=""]');
  for (const type of ['album', 'file', 'folder']) {
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((wanted) => new URLSearchParams(location.search).get('in') === wanted
                               && !document.getElementById('results').hasAttribute('aria-busy'), {}, type);
  }
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'key', '"/" from a pill');
  await page.focus('#sort');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'key', '"/" from the order');
  // One entry for the walk: Back leads to where it began.
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('input[name="in"][value=""]').checked
                             && new URLSearchParams(location.search).get('in') === '');
  await page.waitForFunction(() => document.querySelectorAll('#results tbody tr').length === 20);
  assert.equal((await query(page)).key, key);
});

check('assets are cached by name and revalidated by ETag', async () => {
  const html = await (await fetch(origin + '/')).text();
  const [, script] = /<script src="([^"]+)"/.exec(html);
  const first = await fetch(origin + script);
  assert.equal(first.headers.get('cache-control'), 'public, max-age=31536000, immutable');
  const again = await fetch(origin + script, {headers: {'If-None-Match': first.headers.get('etag')}});
  assert.equal(again.status, 304);
  const page = await fetch(origin + '/');
  assert.match(page.headers.get('content-security-policy'), /default-src 'none'.*script-src 'self'/);
});

const {origin: started, stop} = await startService(serverPath, 2000);
origin = started;
const {browser, close} = await launchChromium();
let failed = 0;
try {
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 800});
  await watch(page, 'scripts on');
  for (const {name, body} of checks) {
    try {
      await body({page, browser});
      console.log(`ok: ${name}`);
    } catch (error) {
      ++failed;
      console.log(`FAILED: ${name}\n  ${error.stack.replaceAll('\n', '\n  ')}`);
    }
  }
} finally {
  await close();
  await stop();
}
for (const problem of problems) console.log(`FAILED: ${problem}`);
if (failed || problems.length) {
  console.log(`${failed} check(s) failed, ${problems.length} problem(s) on the pages`);
  process.exit(1);
}
console.log(`all ${checks.length} checks passed`);
