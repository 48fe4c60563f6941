// A session with the sample back-end in a browser: the start form's post opens it, "Add text"
// lists the text (escaped: it shows as typed), Exit ends it.
const { base, check, submit, withBrowser } = require('./browser.cjs');

withBrowser(async (browser) => {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${base}/start.htm`);
  await page.fill('input[name=moretext]', 'first');
  await submit(page, 'input[name=start]');
  check((await page.innerText('h1')).includes('Session (alpha) Information'), 'session page');
  await page.fill('input[name=moretext]', '<i>markup</i> & more');
  await submit(page, 'input[value="Add text"]');
  const text = await page.innerText('body');
  check(text.includes('<i>markup</i> & more'), 'the added text, shown as typed');
  check((await page.$$('td i')).length === 0, 'no markup of the text in the page');
  await submit(page, 'input[name=appExit]');
  check((await page.innerText('body')).includes('End of session'), 'the session ended');
});
