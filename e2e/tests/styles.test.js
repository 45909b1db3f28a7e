// The page's own style sheet where it meets the framework's: the hover colour of primary buttons
// and the accent of the active tab, in both colour modes and under a theme's colours.
import { test, expect, dashboard } from '../support/fixtures.js';

// A computed colour as [r, g, b] in 0-255, whether written rgb() or color(srgb ...).
const channels = (css) => {
  const srgb = css.match(/^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)\)$/);
  if (srgb) return srgb.slice(1).map((c) => Math.round(Number(c) * 255));
  const rgb = css.match(/^rgba?\((\d+), (\d+), (\d+)(, [\d.]+)?\)$/);
  return rgb ? rgb.slice(1, 4).map(Number) : css;
};

const colourOf = async (locator, property) => channels(await locator.evaluate((e, p) => getComputedStyle(e)[p], property));

// A top-level page is its own parent, so it takes a theme message it posts itself.
const postTheme = (page, message) => page.evaluate((m) => new Promise((resolve) => {
  addEventListener('message', () => setTimeout(resolve), { once: true });
  postMessage({ type: 'kelo:theme', ...m }, '*');
}), message);

const cases = [
  // The framework's own hover shade of its primary blue: 15% black.
  { name: 'the dark mode', theme: null, primary: [13, 110, 253], hover: [11, 94, 215] },
  { name: 'the light mode', theme: { mode: 'light' }, primary: [13, 110, 253], hover: [11, 94, 215] },
  { name: "a theme's primary colour", theme: { vars: { '--bs-primary': 'rgb(200, 0, 100)' } }, primary: [200, 0, 100], hover: [170, 0, 85] },
  {
    name: "a theme's hover colour",
    theme: { mode: 'light', vars: { '--bs-primary-hover': 'rgb(4, 5, 6)' } },
    primary: [13, 110, 253],
    hover: [4, 5, 6],
  },
];

for (const { name, theme, primary, hover } of cases) {
  test(`in ${name} primary buttons darken on hover and the active tab carries the accent`, async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.status).toHaveText(/^Online/);
    if (theme) await postTheme(page, theme);

    const button = page.getByRole('button', { name: 'New Database' });
    // The framework's buttons fade between colours.
    await expect.poll(() => colourOf(button, 'backgroundColor')).toEqual(primary);
    await button.hover();
    await expect.poll(() => colourOf(button, 'backgroundColor')).toEqual(hover);
    await expect.poll(() => colourOf(button, 'borderTopColor')).toEqual(hover);

    for (const tab of ['Query', 'Overview']) {
      await d.openTab(tab);
      // Away from the tab, so that its hover border does not stand in for the accent.
      await page.mouse.move(0, 0);
      const active = d.tab(tab);
      await expect.poll(() => colourOf(active, 'borderBottomColor')).toEqual(primary);
      await expect(active).toHaveCSS('border-bottom-width', '2px');
      await expect(active).toHaveCSS('background-color', 'rgba(0, 0, 0, 0)');
      for (const other of await page.locator('.nav-tabs .nav-link:not(.active)').all()) {
        await expect(other).toHaveCSS('border-bottom-color', 'rgba(0, 0, 0, 0)');
      }
    }
  });
}
