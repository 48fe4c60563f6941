// The start form in a browser: its post reaches the gateway through the server, and the page
// the gateway answers with is shown (here the failure page of a gateway that reaches no queue
// manager, whose first words are EXPECT).
const { base, check, submit, withBrowser } = require('./browser.cjs');

withBrowser(async (browser) => {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${base}/start.htm`);
  await page.fill('input[name=moretext]', '<b>hello</b> & more');
  const response = await submit(page, 'input[name=start]');
  check(response.status() === 200, `posted (${response.status()})`);
  const text = await page.innerText('body');
  check(text.includes(process.env.EXPECT), `the gateway's page: ${text.slice(0, 80)}`);
});
