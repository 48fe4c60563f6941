// What the browser scripts share: the distribution's chromium driven by playwright-core, and a
// line per check ("ok ..." or "FAIL ..."), the exit code 1 when any failed.
const { chromium } = require('playwright-core');

const base = `http://127.0.0.1:${process.env.PORT}`;

function check(condition, what) {
  console.log(`${condition ? 'ok' : 'FAIL'} ${what}`);
  if (!condition) process.exitCode = 1;
}

// Clicks and waits for the page the click loads; its response.
async function submit(page, selector) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return response;
}

async function withBrowser(body) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    await body(browser);
  } catch (error) {
    check(false, `no exception: ${error}`);
  } finally {
    await browser.close();
  }
}

module.exports = { base, check, submit, withBrowser };
