// With English chosen, nothing on the page or the window's strip reads in Italian: every visible
// text and every label a reader or a pointer meets comes from the English dictionary.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from './page_harness.mjs';
import { dictionaries } from './page_scripts.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const { it, en } = dictionaries();
const ENGLISH = new Set(Object.values(en));
// The Italian texts that English writes otherwise, of those without placeholders (they show whole).
const ITALIAN = new Set(Object.entries(it)
  .filter(([key, text]) => text !== en[key] && !ENGLISH.has(text) && !/\{/.test(text))
  .map(([, text]) => text.replaceAll('*', '').trim())
  .filter((text) => text.length > 2));

const DISKS = [
  { name: 'Lavoro', space: 'local', mounted_on: 'Z:', files: 3, dirs: 1, logical_bytes: 2048, physical_bytes: 1024, dimensione: null },
  { name: 'Foto', space: 'local', files: 0, dirs: 0, logical_bytes: 0, physical_bytes: 0, dimensione: null },
];

// Every text a user meets: the visible text nodes and the labels of visible elements, the
// strip's shadow tree included.
function textsShown() {
  const found = [];
  const visit = (root) => {
    for (const element of root.querySelectorAll('*')) {
      if (element.shadowRoot) visit(element.shadowRoot);
      if (element.getClientRects().length === 0) continue;
      for (const attribute of ['title', 'aria-label', 'placeholder', 'data-tip']) {
        const value = element.getAttribute(attribute);
        if (value) found.push(value.trim());
      }
      for (const child of element.childNodes) {
        if (child.nodeType === Node.TEXT_NODE && child.textContent.trim()) found.push(child.textContent.trim());
      }
    }
  };
  visit(document);
  return found;
}

async function signedIn(language) {
  const opened = await openPage(browser, program, {
    answers: {
      lingua_get: () => language,
      lingua_set: () => null,
      has_account: () => true,
      login: () => false,
      list_disks: () => DISKS,
      cloud_status: () => ({ connected: false, online: false }),
    },
  });
  const { page } = opened;
  await page.fill('#pw', 'una-password-lunga');
  await page.click('#auth-btn');
  await page.locator('#disks:not(.hidden)').waitFor();
  await page.locator('.card.disk').first().waitFor();
  return page;
}

const italianShown = async (page, view) => (await page.evaluate(textsShown))
  .filter((text) => ITALIAN.has(text)).map((text) => `${view}: ${text}`);

// The views draw again in the new language some moments after the switch, each on its own
// turn: the Italian still shown once they had 10 s to settle.
async function italianLeft(page, view) {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const found = await italianShown(page, view);
    if (found.length === 0 || Date.now() > deadline) return found;
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
}

test('the English page shows no Italian, chosen before the start or after: the disk list, a '
  + 'card\'s menu and the window\'s strip', async () => {
  for (const [start, switched] of [['en', false], ['it', true]]) {
    const page = await signedIn(start);
    if (switched) {
      await page.click('#lang-switch [data-lang="en"]');
      await page.waitForFunction(() => document.documentElement.lang === 'en');
    }
    const found = await italianLeft(page, `${start} list`);
    await page.locator('.kebab-btn').first().click();
    found.push(...await italianLeft(page, `${start} menu`));
    assert.deepEqual(found, []);
    assert.equal(await page.getByRole('button', { name: 'Open Velmora' }).count(), 1, start);
    await page.close();
  }
});
