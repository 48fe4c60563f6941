// The configuration page in a browser behind basic authentication: refused without it; shown,
// edited (a value changed, an entry erased, one added) and saved with it; a save without the
// page's token refused.
const { base, check, submit, withBrowser } = require('./browser.cjs');

withBrowser(async (browser) => {
  const anonymous = await (await browser.newContext()).newPage();
  await anonymous.goto(`${base}/config.htm`);
  // Chromium ends a navigation that is challenged while it has no credentials with an error.
  const refused = await submit(anonymous, 'input[name=show]').then(
    (response) => `${response.status()}`, (error) => `${error}`);
  check(refused === '401' || refused.includes('ERR_INVALID_AUTH_CREDENTIALS'),
        `without authentication: refused (${refused})`);

  const context = await browser.newContext({ httpCredentials: { username: 'admin', password: 'secret' } });
  const page = await context.newPage();
  await page.goto(`${base}/config.htm`);
  const shown = await submit(page, 'input[name=show]');
  check(shown.status() === 200, 'shown');
  check((await page.inputValue('input[name=v0]')) === 'WZNSAMP2', 'first entry shown');
  check((await page.inputValue('input[name=n1]')) === 'XKIGwWaitInterval', 'second entry shown');

  await page.fill('input[name=v0]', 'OTHERQ');
  await page.check('input[name=e1]');
  await page.fill('input[name=wznNewName]', 'XKIGwDataFormat');
  await page.fill('input[name=wznNewValue]', 'XKSTR');
  const saved = await submit(page, 'input[name=wznSave]');
  check(saved.status() === 200, 'saved');
  const names = await page.$$eval('input[type=hidden]', (fields) =>
    fields.filter((f) => /^n[0-9]+$/.test(f.name)).map((f) => f.value));
  check(names.includes('XKIGwQueue') && names.includes('XKIGwDataFormat'), `entries after the save: ${names}`);
  check(!names.includes('XKIGwWaitInterval'), 'erased entry gone');

  await page.evaluate(() => document.querySelector('input[name=wznToken]').remove());
  await page.fill('input[name=v0]', 'THIRDQ');
  await submit(page, 'input[name=wznSave]');
  check((await page.content()).includes('The configuration request was refused.'), 'a save without the token refused');
});
