// Lighthouse's four scores and its text-compression audit for the search page, a result page and
// a share page (mobile and desktop), the bytes those pages and their files take over the wire with
// and without gzip, the time from an input method's commit to the rows painted, and the time to a
// result page's first paint from cumulo-server beside the same bytes served by Debian's nginx.
// Usage: node measure_pages.mjs <cumulo-server>   (measure_pages.sh installs the packages)
import {execFileSync, spawn} from 'node:child_process';
import {request} from 'node:http';
import {chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {chromiumFlags, chromiumPath, launchChromium, packages, startService} from '../../../tests/browser/service.mjs';

const rounds = Number(process.env.ROUNDS || 40);
const resultPath = `/?key=${encodeURIComponent('考研英语')}&in=&desc=f`;

// The four scores, and whether the text-compression audit passed, for `preset` mobile or desktop.
function lighthouseScores(url, preset) {
  const profile = mkdtempSync(join(tmpdir(), 'cumulo-lighthouse-'));
  try {
    const cli = packages.resolve('lighthouse/cli/index.js');
    const flags = [...chromiumFlags, '--headless=new', `--user-data-dir=${profile}`].join(' ');
    const report = JSON.parse(execFileSync(process.execPath, [cli, url, '--output=json', '--quiet',
      '--only-categories=performance,accessibility,best-practices,seo', `--chrome-flags=${flags}`,
      ...(preset === 'desktop' ? ['--preset=desktop'] : [])],
      {env: {...process.env, CHROME_PATH: chromiumPath}, maxBuffer: 64 << 20}));
    const scores = Object.fromEntries(Object.values(report.categories).map((c) => [c.id, Math.round(c.score * 100)]));
    scores.compression = report.audits['uses-text-compression'].score === 1 ? 'passed' : 'failed';
    return scores;
  } finally {
    rmSync(profile, {recursive: true, force: true});
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const {port} = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// nginx serving `files` ({path: bytes}) from a scratch root, each with the content type the
// service gives it; resolves to {origin, stop()}.
async function startNginx(files) {
  const root = mkdtempSync(join(tmpdir(), 'cumulo-nginx-'));
  chmodSync(root, 0o755);  // nginx's workers run as nobody
  for (const [path, body] of Object.entries(files)) {
    const file = join(root, 'www', path === '/' ? 'index.html' : path);
    mkdirSync(dirname(file), {recursive: true, mode: 0o755});
    writeFileSync(file, body);
  }
  const port = await freePort();
  writeFileSync(join(root, 'nginx.conf'), `
worker_processes 1;
pid ${root}/nginx.pid;
error_log ${root}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  charset utf-8;
  charset_types text/css application/javascript;
  server {
    listen 127.0.0.1:${port};
    root ${root}/www;
    location = / { try_files /index.html =404; }
  }
}`);
  const child = spawn('/usr/sbin/nginx', ['-p', root, '-c', join(root, 'nginx.conf'), '-g', 'daemon off;'],
                      {stdio: 'inherit'});
  await new Promise((done) => setTimeout(done, 500));
  if (child.exitCode !== null) throw new Error('nginx did not start');
  return {origin: `http://127.0.0.1:${port}`, stop: async () => {
    child.kill('SIGQUIT');
    await new Promise((done) => child.once('exit', done));
    rmSync(root, {recursive: true, force: true});
  }};
}

// Milliseconds from navigation to first contentful paint, for a fresh page without a cache.
async function firstPaint(browser, url) {
  const page = await browser.newPage();
  await page.setCacheEnabled(false);
  await page.goto(url, {waitUntil: 'load'});
  const paint = await page.evaluate(() => new Promise((done) => {
    new PerformanceObserver((list, observer) => {
      const entry = list.getEntriesByName('first-contentful-paint')[0];
      if (entry) { observer.disconnect(); done(entry.startTime); }
    }).observe({type: 'paint', buffered: true});
  }));
  await page.close();
  return paint;
}

// The bytes of the answer to `url` as they come over the wire, asking for gzip or not.
function wireBytes(url, gzip) {
  return new Promise((resolve, reject) => {
    request(url, {headers: gzip ? {'Accept-Encoding': 'gzip, deflate, br'} : {}}, (answer) => {
      let bytes = 0;
      answer.on('data', (chunk) => { bytes += chunk.length; });
      answer.on('end', () => resolve(bytes));
    }).on('error', reject).end();
  });
}

// Milliseconds from committing a composed key to its rows painted, in a tab already open.
async function commitToRows(page, origin, key) {
  await page.goto(origin + '/');
  const cdp = await page.createCDPSession();
  await page.focus('#key');
  await cdp.send('Input.imeSetComposition', {text: 'zhaopian', selectionStart: 8, selectionEnd: 8});
  const painted = page.evaluate(() => new Promise((done) => {
    new MutationObserver((changes, observer) => {
      if (document.querySelector('#results tbody tr')) {
        observer.disconnect();
        requestAnimationFrame(() => done(performance.now()));
      }
    }).observe(document.getElementById('results'), {childList: true, subtree: true});
  }));
  const committed = await page.evaluate(() => performance.now());
  await cdp.send('Input.insertText', {text: key});
  const ms = (await painted) - committed;
  await cdp.detach();
  return ms;
}

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

const service = await startService(process.argv[2], 10000);
let nginx;
try {
  // The share page of the result page's first row.
  const resultPage = await (await fetch(service.origin + resultPath)).text();
  const sharePath = /<td class="name"><a href="([^"]+)"/.exec(resultPage)[1].replaceAll('&amp;', '&');

  const pages = [['search page /', '/'], ['result page', resultPath], ['share page', sharePath]];
  console.log('Lighthouse 12.2.3 (simulated throttling), Debian Chromium:');
  console.log('| page | preset | performance | accessibility | best practices | SEO | text compression |');
  console.log('|---|---|---:|---:|---:|---:|---|');
  for (const preset of ['mobile', 'desktop']) {
    for (const [name, path] of pages) {
      const s = lighthouseScores(service.origin + path, preset);
      console.log(`| ${name} | ${preset} | ${s.performance} | ${s.accessibility} | ${s['best-practices']} | ${s.seo} ` +
                  `| ${s.compression} |`);
    }
  }

  console.log('\nBytes over the wire (body only), without and with gzip:');
  console.log('| answer | plain | gzip |\n|---|---:|---:|');
  const assets = [...resultPage.matchAll(/(?:href|src)="(\/static\/[^"]+)"/g)].map(([, path]) => path);
  for (const [name, path] of [...pages, ...[...new Set(assets)].map((path) => [path, path])]) {
    const url = service.origin + path;
    console.log(`| ${name} | ${await wireBytes(url, false)} | ${await wireBytes(url, true)} |`);
  }

  // The same bytes for nginx: the result page and the assets it names.
  const files = {'/': resultPage};
  for (const [, path] of resultPage.matchAll(/(?:href|src)="(\/static\/[^"]+)"/g))
    files[path.slice(1)] = Buffer.from(await (await fetch(service.origin + path)).arrayBuffer());
  nginx = await startNginx(files);
  assert(await (await fetch(nginx.origin + '/')).text() === resultPage, 'nginx serves the same bytes');

  const {browser, close} = await launchChromium();
  try {
    const tab = await browser.newPage();
    const commits = [];
    for (let round = 0; round < 10; ++round) commits.push(await commitToRows(tab, service.origin, '照片'));
    await tab.close();
    console.log(`\nFrom the commit of a composed key (照片) to its rows painted, 10 times: median ` +
                `${percentile(commits, 0.5).toFixed(0)} ms, p90 ${percentile(commits, 0.9).toFixed(0)} ms ` +
                '(the page searches at the commit)');

    const times = {cumulo: [], nginx: []};
    await firstPaint(browser, service.origin + resultPath);  // warm both before timing
    await firstPaint(browser, nginx.origin + '/');
    for (let round = 0; round < rounds; ++round) {
      times.cumulo.push(await firstPaint(browser, service.origin + resultPath));
      times.nginx.push(await firstPaint(browser, nginx.origin + '/'));
    }
    console.log(`\nFirst contentful paint of a result page (${Buffer.byteLength(resultPage)} bytes of HTML, ` +
                `${rounds} loads each, alternating, no cache):`);
    console.log('server                 median ms   p90 ms');
    for (const [name, values] of Object.entries(times))
      console.log(`${name.padEnd(22)}${percentile(values, 0.5).toFixed(1).padStart(10)}${percentile(values, 0.9).toFixed(1).padStart(9)}`);
    console.log(`ratio cumulo/nginx (median): ${(percentile(times.cumulo, 0.5) / percentile(times.nginx, 0.5)).toFixed(2)}x`);
  } finally {
    await close();
  }
} finally {
  await nginx?.stop();
  await service.stop();
}

function assert(condition, what) {
  if (!condition) throw new Error(what);
}
