'use strict';
// Drives the panel's two pages in Debian's chromium against the real program: sign-in through
// libpam_wrapper, the real iptables (this process must already be inside a private network
// namespace, see CMakeLists.txt), and a real object store file. Fails on any script error,
// console error or Content-Security-Policy violation in the pages.
//
//   node panel_test.js --panel /path/to/firewall-panel --artifacts /dir/for/screenshots

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const CHROMIUM = '/usr/bin/chromium';
const PAM_WRAPPER = '/usr/lib/x86_64-linux-gnu/libpam_wrapper.so';
const PAM_MATRIX = '/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so';
const USER = 'admin';
const PASSWORD = 's3cret pass';
const PORT = 5000;
const BASE = 'http://127.0.0.1:' + PORT;
const HOSTILE = '<img src=x onerror="window.__hostile_ran=1">';

function argument(name) {
  const index = process.argv.indexOf('--' + name);
  if (index < 0 || index + 1 >= process.argv.length) throw new Error('missing --' + name);
  return process.argv[index + 1];
}

function load_playwright() {
  try {
    return require('playwright-core');
  } catch (error) {
    throw new Error('playwright-core is not installed in tests/browser (scripts/install-packages --test runs npm ci): ' + error.message);
  }
}

function iptables(...args) {
  return execFileSync('iptables', args, { encoding: 'utf8' });
}

// The panel in a fresh working directory, with a PAM service "login" that knows one account.
async function start_panel(binary) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'firewall-panel-browser-'));
  fs.mkdirSync(path.join(directory, 'pam.d'));
  const module = PAM_MATRIX + ' passdb=' + path.join(directory, 'passdb');
  fs.writeFileSync(path.join(directory, 'pam.d', 'login'), 'auth required ' + module + '\naccount required ' + module + '\n');
  fs.writeFileSync(path.join(directory, 'passdb'), USER + ':' + PASSWORD + ':login\n');
  const stderr = fs.openSync(path.join(directory, 'panel.stderr'), 'a');
  const child = spawn(binary, [], {
    cwd: directory,
    stdio: ['ignore', stderr, stderr],
    env: {
      ...process.env,
      LD_PRELOAD: PAM_WRAPPER,
      PAM_WRAPPER: '1',
      PAM_WRAPPER_SERVICE_DIR: path.join(directory, 'pam.d'),
      // Sanitizer builds: the runtime cannot come first when pam_wrapper is preloaded, and it
      // refuses the RTLD_DEEPBIND with which pam_wrapper loads libpam (this pam_wrapper release
      // reads its switch under uid_wrapper's name).
      ASAN_OPTIONS: 'verify_asan_link_order=0:detect_leaks=0',
      UID_WRAPPER_DISABLE_DEEPBIND: '1',
    },
  });
  let exited = null;
  child.on('exit', (code, signal) => { exited = signal || code; });
  child.on('error', (error) => { exited = error.message; });
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (exited !== null) break;
    if (await answers('/login')) return { child, directory };
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the panel did not start (' + exited + '):\n' + fs.readFileSync(path.join(directory, 'panel.stderr'), 'utf8'));
}

function answers(url_path) {
  return new Promise((resolve) => {
    const request = http.get(BASE + url_path, (response) => { response.resume(); resolve(true); });
    request.on('error', () => resolve(false));
    request.setTimeout(1000, () => { request.destroy(); resolve(false); });
  });
}

async function main() {
  const binary = path.resolve(argument('panel'));
  const artifacts = argument('artifacts');
  fs.mkdirSync(artifacts, { recursive: true });
  const { chromium } = load_playwright();
  assert.ok(fs.existsSync(CHROMIUM), CHROMIUM + ' is missing (scripts/install-packages --test installs chromium)');

  const { child, directory } = await start_panel(binary);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-quic',
      '--no-first-run', '--disable-component-update', '--disable-sync'],
  });
  const problems = [];
  const context = await browser.newContext({ viewport: { width: 1440, height: 960 } });
  // Every policy violation counts as a failure, also one that prints nothing to the console.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error('CSP violation: ' + event.violatedDirective + ' ' + event.blockedURI);
    });
  });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    // A refused sign-in (401) and refused API calls are answers the test asks for on purpose.
    if (message.type() === 'error' && !/^Failed to load resource: the server responded with a status of (40[0134]|500)/.test(message.text())) {
      problems.push('console error: ' + message.text());
    }
  });

  let step = 'start';
  const run = async (name, work) => {
    step = name;
    process.stdout.write('- ' + name + '\n');
    await work();
  };
  const shot = (name, options = {}) => page.screenshot({ path: path.join(artifacts, name), ...options });
  const toast = (text) => page.locator('#toasts .notice', { hasText: text }).first().waitFor();
  const chain_card = (chain) => page.locator('.chain-card[data-chain="' + chain + '"]');
  const rule_rows = (chain) => chain_card(chain).locator('tbody tr[data-search]');
  const confirm = async (title) => {
    await page.locator('#confirm-dialog[open] #confirm-title', { hasText: title }).waitFor();
    await page.click('#confirm-ok');
  };
  const ready = () => page.waitForSelector('body[data-ready="true"]');
  const section = (name) => page.click('#tab-' + name);

  try {
    await run('the login page has the focus in the user name field', async () => {
      await page.goto(BASE + '/');
      assert.equal(new URL(page.url()).pathname, '/login');
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'username');
      await shot('login.png');
    });

    await run('a wrong password shows the message', async () => {
      await page.fill('#username', USER);
      await page.fill('#password', 'wrong password');
      await page.press('#password', 'Enter');
      await page.locator('[role="alert"]', { hasText: 'Invalid username or password' }).waitFor();
      await shot('login-error.png');
    });

    await run('signing in with the keyboard alone', async () => {
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'username');
      await page.keyboard.type(USER);
      await page.keyboard.press('Tab');
      await page.keyboard.type(PASSWORD);
      await page.keyboard.press('Enter');
      await page.waitForURL(BASE + '/');
      await ready();
      assert.equal(await page.textContent('#current-user'), USER);
    });

    await run('the built-in chains are listed', async () => {
      for (const chain of ['INPUT', 'OUTPUT', 'FORWARD']) await chain_card(chain).waitFor();
      await section('host');
      for (const chain of ['INPUT', 'OUTPUT', 'FORWARD']) await page.locator('#host-chains li', { hasText: chain }).waitFor();
      await page.locator('#host-ips li', { hasText: '127.0.0.1' }).waitFor();
      await section('rules');
    });

    await run('creating a chain', async () => {
      await page.fill('#new-chain', 'WEB_IN');
      await page.click('#chain-add');
      await toast('Chain WEB_IN created successfully');
      await chain_card('WEB_IN').waitFor();
      assert.match(iptables('-S'), /^-N WEB_IN$/m);
      await page.fill('#new-chain', 'WEB_IN');
      await page.click('#chain-add');
      await toast('Chain already exists');
      assert.equal(await page.inputValue('#new-chain'), 'WEB_IN');
      // Refusals stay on screen until dismissed.
      await page.locator('#toasts .notice.error .close').click();
    });

    await run('adding an address object and a service object', async () => {
      await section('objects');
      await page.fill('#address-name', 'WEB_CLIENTS');
      await page.fill('#address-values', '10.20.0.0/16\n192.0.2.7');
      await page.click('#address-save');
      await page.locator('#address-notice', { hasText: 'Source object WEB_CLIENTS saved successfully' }).waitFor();
      await page.locator('#address-rows tr[data-name="WEB_CLIENTS"]', { hasText: '192.0.2.7' }).waitFor();

      // A refused save shows the panel's message and keeps what was typed.
      await page.fill('#service-name', 'WEB');
      await page.fill('#service-values', 'tcp/80, tcp/99999');
      await page.click('#service-save');
      await page.locator('#service-notice', { hasText: 'Invalid port or range: 99999' }).waitFor();
      assert.equal(await page.inputValue('#service-values'), 'tcp/80, tcp/99999');
      assert.equal(await page.inputValue('#service-name'), 'WEB');

      await page.fill('#service-values', 'tcp/80, tcp/443');
      await page.click('#service-save');
      await page.locator('#service-notice', { hasText: 'Service object WEB saved successfully' }).waitFor();
      await page.locator('#service-rows tr[data-name="WEB"]', { hasText: 'tcp/443' }).waitFor();
    });

    const expected = [
      'iptables -A WEB_IN -p tcp -s 10.20.0.0/16 --dport 80 -j ACCEPT',
      'iptables -A WEB_IN -p tcp -s 10.20.0.0/16 --dport 443 -j ACCEPT',
      'iptables -A WEB_IN -p tcp -s 192.0.2.7 --dport 80 -j ACCEPT',
      'iptables -A WEB_IN -p tcp -s 192.0.2.7 --dport 443 -j ACCEPT',
    ];

    await run('previewing a rule shows the exact commands', async () => {
      await section('compose');
      await page.selectOption('#compose-chain', 'WEB_IN');
      await page.selectOption('#compose-action', 'ACCEPT');
      await page.check('input[name="source_mode"][value="object"]');
      await page.selectOption('#compose-source-object', 'WEB_CLIENTS');
      await page.check('input[name="service_mode"][value="object"]');
      await page.selectOption('#compose-service-object', 'WEB');
      await page.click('#compose-preview');
      await page.locator('#preview-commands li').first().waitFor();
      assert.deepEqual(await page.locator('#preview-commands li').allTextContents(), expected);
      assert.deepEqual(iptables('-S', 'WEB_IN').trim().split('\n'), ['-N WEB_IN']);
      await shot('compose.png');
    });

    await run('a refused preview shows the composition error', async () => {
      await page.check('input[name="source_mode"][value="manual"]');
      await page.fill('#compose-source-manual', '10.0.0.300');
      await page.click('#compose-preview');
      await page.locator('#compose-output', { hasText: 'Invalid source IP/CIDR: 10.0.0.300' }).waitFor();
      await page.check('input[name="source_mode"][value="object"]');
    });

    await run('adding the rule puts it in the chain with its counters', async () => {
      await page.click('#compose-add');
      await page.locator('#compose-output', { hasText: '4 rule(s) added successfully' }).waitFor();
      assert.deepEqual(await page.locator('#created-commands li').allTextContents(), expected);
      await section('rules');
      await page.waitForFunction(() => document.querySelectorAll('.chain-card[data-chain="WEB_IN"] tbody tr[data-search]').length === 4);
      const first = await rule_rows('WEB_IN').first().locator('td').allTextContents();
      // #, packets, bytes, target, protocol, source, destination, ports, extra
      assert.deepEqual(first.slice(0, 8), ['1', '0', '0', 'ACCEPT', 'tcp', '10.20.0.0/16', 'any', 'dport 80']);
      assert.match(first[8], /tcp dpt:80/);
      assert.equal((iptables('-S', 'WEB_IN').match(/^-A WEB_IN/gm) || []).length, 4);
    });

    await run('counters of live traffic, refreshed automatically', async () => {
      // This rule matches the browser's own requests to the panel, so its counters grow.
      await section('compose');
      await page.selectOption('#compose-chain', 'INPUT');
      await page.check('input[name="source_mode"][value="manual"]');
      await page.fill('#compose-source-manual', '127.0.0.1');
      await page.check('input[name="service_mode"][value="manual"]');
      await page.selectOption('#compose-protocol', 'tcp');
      await page.fill('#compose-destination-port', String(PORT));
      await page.click('#compose-add');
      await page.locator('#compose-output', { hasText: '1 rule(s) added successfully' }).waitFor();
      await section('rules');
      await rule_rows('INPUT').first().waitFor();
      const packets = async () => parseInt(await rule_rows('INPUT').first().locator('td.counter').first().textContent(), 10);
      const before = await packets();
      await page.selectOption('#auto-interval', '3');
      await page.check('#auto-refresh');
      // No click from here on: only the automatic refresh can show the counter growing.
      await page.waitForFunction((start) => {
        const cell = document.querySelector('.chain-card[data-chain="INPUT"] tbody tr[data-search] td.counter');
        return cell && parseInt(cell.textContent, 10) > start;
      }, before, { timeout: 20000 });
      await page.uncheck('#auto-refresh');
      await shot('main.png', { fullPage: true });
    });

    await run('the filter narrows every table', async () => {
      await page.fill('#rule-filter', '192.0.2.7');
      await page.waitForFunction(() => {
        const visible = (chain) => Array.from(document.querySelectorAll('.chain-card[data-chain="' + chain + '"] tbody tr[data-search]')).filter((row) => !row.hidden).length;
        return visible('WEB_IN') === 2 && visible('INPUT') === 0;
      });
      assert.equal(await chain_card('INPUT').locator('[data-role="no-match"]').isVisible(), true);
      await page.fill('#rule-filter', '');
    });

    await run('deleting a rule, never one that took its place meanwhile', async () => {
      // Another administrator puts a rule in front of the one the table shows as number 1.
      iptables('-I', 'INPUT', '1', '-p', 'udp', '--dport', '9', '-j', 'DROP');
      await page.click('[aria-label="Delete rule 1 of INPUT"]');
      await confirm('Delete rule 1 of INPUT?');
      await toast('The rules of INPUT changed meanwhile; nothing was deleted.');
      assert.equal((iptables('-S', 'INPUT').match(/^-A INPUT/gm) || []).length, 2);
      await page.waitForFunction(() => document.querySelectorAll('.chain-card[data-chain="INPUT"] tbody tr[data-search]').length === 2);

      await page.click('[aria-label="Delete rule 2 of INPUT"]');
      await confirm('Delete rule 2 of INPUT?');
      await toast('Rule deleted successfully');
      await page.waitForFunction(() => document.querySelectorAll('.chain-card[data-chain="INPUT"] tbody tr[data-search]').length === 1);
      assert.deepEqual(iptables('-S', 'INPUT').match(/^-A INPUT.*$/gm), ['-A INPUT -p udp -m udp --dport 9 -j DROP']);
      await page.click('[aria-label="Delete rule 1 of INPUT"]');
      await confirm('Delete rule 1 of INPUT?');
      await page.waitForFunction(() => document.querySelectorAll('.chain-card[data-chain="INPUT"] tbody tr[data-search]').length === 0);
      assert.doesNotMatch(iptables('-S', 'INPUT'), /^-A INPUT/m);
    });

    await run('flushing and deleting a chain', async () => {
      await chain_card('WEB_IN').getByRole('button', { name: 'Flush WEB_IN' }).click();
      await confirm('Flush WEB_IN?');
      await toast('Chain WEB_IN flushed successfully');
      await chain_card('WEB_IN').locator('td.empty', { hasText: 'No rules in this chain' }).waitFor();
      await chain_card('WEB_IN').getByRole('button', { name: 'Delete chain WEB_IN' }).click();
      await confirm('Delete chain WEB_IN?');
      await toast('Chain WEB_IN deleted successfully');
      await chain_card('WEB_IN').waitFor({ state: 'detached' });
      assert.doesNotMatch(iptables('-S'), /WEB_IN/);
    });

    await run('a chain object creates its chain and can take it along when deleted', async () => {
      await section('objects');
      await page.fill('#chain-object-name', 'APP_RULES');
      await page.fill('#chain-object-description', 'Traffic of the application');
      await page.click('#chain-object-save');
      await page.locator('#chain-object-notice', { hasText: 'Chain object APP_RULES saved and chain created successfully' }).waitFor();
      assert.match(iptables('-S'), /^-N APP_RULES$/m);
      await page.locator('#chain-object-rows tr[data-name="APP_RULES"]', { hasText: 'present' }).waitFor();
      await page.click('[aria-label="Delete chain object APP_RULES"]');
      await page.locator('#confirm-dialog[open]').waitFor();
      await page.check('#confirm-checkbox');
      await page.click('#confirm-ok');
      await toast('Chain object APP_RULES deleted successfully');
      await page.locator('#chain-object-rows tr[data-name="APP_RULES"]').waitFor({ state: 'detached' });
      assert.doesNotMatch(iptables('-S'), /APP_RULES/);
    });

    await run('a hostile name written into the store shows as text and runs nothing', async () => {
      const file = path.join(directory, 'objects.json');
      const store = JSON.parse(fs.readFileSync(file, 'utf8'));
      store.source_objects[HOSTILE] = ['10.9.9.9'];
      store.service_objects['<script>window.__hostile_ran=2</script>'] = [{ protocol: '<b>tcp</b>', destination_port: '"><img src=x>' }];
      store.chain_objects[HOSTILE] = { description: '<img src=x onerror="window.__hostile_ran=3">' };
      fs.writeFileSync(file, JSON.stringify(store, null, 2));
      await page.reload();
      await ready();
      await section('objects');
      await page.locator('#address-rows tr td.name', { hasText: HOSTILE }).waitFor();
      assert.equal(await page.locator('#address-rows td.name', { hasText: HOSTILE }).textContent(), HOSTILE);
      assert.equal(await page.locator('#chain-object-rows td.values', { hasText: 'onerror' }).textContent(),
        '<img src=x onerror="window.__hostile_ran=3">');
      await page.locator('#service-rows td.name', { hasText: '<script>' }).waitFor();
      await shot('objects.png', { fullPage: true });
      await page.getByRole('button', { name: 'Delete address object ' + HOSTILE, exact: true }).click();
      await page.locator('#confirm-title', { hasText: HOSTILE }).waitFor();
      await shot('dialog.png');
      await page.click('#confirm-cancel');
      await section('compose');
      await page.check('input[name="source_mode"][value="object"]');
      await page.selectOption('#compose-source-object', HOSTILE);
      await page.locator('#compose-source-object-hint', { hasText: '10.9.9.9' }).waitFor();
      await section('rules');
      const report = await page.evaluate(() => ({
        ran: window.__hostile_ran,
        images: document.querySelectorAll('img').length,
        scripts: document.querySelectorAll('script').length,
      }));
      assert.deepEqual(report, { ran: undefined, images: 0, scripts: 1 });
    });

    await run('an ended session sends the page back to the sign-in page', async () => {
      await section('host');
      await shot('host.png');
      await context.request.post(BASE + '/logout');
      await page.click('#host-refresh');
      await page.waitForURL(BASE + '/login');
      await page.locator('#login-form').waitFor();
      await page.waitForLoadState('load');
    });

    await run('signing out returns to the login page and / redirects again', async () => {
      await page.fill('#username', USER);
      await page.fill('#password', PASSWORD);
      await Promise.all([page.waitForURL(BASE + '/'), page.click('#sign-in')]);
      await ready();
      await page.click('#sign-out');
      await page.waitForURL(BASE + '/login');
      await page.locator('#login-form').waitFor();
      await page.goto(BASE + '/');
      assert.equal(new URL(page.url()).pathname, '/login');
    });

    assert.deepEqual(problems, [], 'the pages reported problems');
    process.stdout.write('1 passed, 0 failed\n');
  } catch (error) {
    process.stderr.write('FAILED at "' + step + '": ' + (error && error.stack || error) + '\n');
    if (problems.length) process.stderr.write('page problems:\n  ' + problems.join('\n  ') + '\n');
    await shot('failure.png', { fullPage: true }).catch(() => {});
    process.stderr.write('panel standard error:\n' + fs.readFileSync(path.join(directory, 'panel.stderr'), 'utf8') + '\n');
    process.stdout.write('0 passed, 1 failed\n');
    process.exitCode = 1;
  } finally {
    await browser.close();
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.on('exit', resolve)));
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + '\n');
  process.exit(1);
});
