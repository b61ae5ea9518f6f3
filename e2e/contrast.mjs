// Contrast of the texts on the screen as the window draws them: WCAG 2 ratios of each text's colour against
// what lies behind it, composited from its ancestors' backgrounds (alpha, gradients and opacity included).
import { contrastRatio } from "../ui/src/themes/contrast.js";
import { themeState } from "../ui/src/themes/themes.js";

// Runs in the page. Colours go through a canvas, which turns every CSS colour syntax into sRGB bytes.
const pageHelpers = `
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const unparsed = new Set();
  const rgba = (css) => {
    if (css === 'transparent' || css === 'rgba(0, 0, 0, 0)') return [0, 0, 0, 0];
    context.fillStyle = '#010203';
    context.fillStyle = css;
    if (context.fillStyle === '#010203' && !/^#010203$/i.test(css)) unparsed.add(css);
    context.clearRect(0, 0, 1, 1);
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
  const blend = (under, above, share) => under.map((value, index) => above[index] * share + value * (1 - share));
  const luminance = (colour) => {
    const [r, g, b] = colour.slice(0, 3).map((value) => {
      const c = value / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratioOf = (first, second) => {
    const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
  };
  const colourTokens = /(?:rgba?|hsla?|color|oklch|oklab|lab|lch)\\([^()]*\\)|#[0-9a-f]{3,8}\\b/gi;
  const hex = (colour) => '#' + colour.slice(0, 3).map((value) => Math.round(value).toString(16).padStart(2, '0')).join('');

  // What one element paints behind its content, as the colours laid one over the other: its background colour,
  // then for a gradient one of its colour stops (each stop is one option).
  function paints(element) {
    const style = getComputedStyle(element);
    const colour = rgba(style.backgroundColor);
    const image = style.backgroundImage;
    if (image === 'none' || !/gradient/.test(image)) return { options: [[colour]], picture: image !== 'none' };
    const stops = (image.match(colourTokens) ?? []).map(rgba);
    return { options: stops.map((stop) => [colour, stop]), picture: false };
  }

  // The colours behind the text and of the text itself, for each choice of gradient stops.
  function composite(chain, text) {
    const layers = chain.map((element) => ({ ...paints(element), opacity: Number(getComputedStyle(element).opacity) }));
    let choices = [[]];
    for (const layer of layers) {
      const next = [];
      for (const choice of choices) for (const option of layer.options) next.push([...choice, option]);
      choices = next.slice(0, 64);
    }
    const render = (choice, index, backdrop, withText) => {
      if (index === layers.length) return withText ? over(text, backdrop) : backdrop;
      const painted = choice[index].reduce((under, colour) => over(colour, under), backdrop);
      const inner = render(choice, index + 1, painted, withText);
      return blend(backdrop, inner, layers[index].opacity);
    };
    const white = [255, 255, 255, 1];
    return choices.map((choice) => ({ background: render(choice, 0, white, false), text: render(choice, 0, white, true) }));
  }

  function visibleBox(rect, element) {
    let box = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    const clip = (other) => {
      box = { left: Math.max(box.left, other.left), top: Math.max(box.top, other.top),
        right: Math.min(box.right, other.right), bottom: Math.min(box.bottom, other.bottom) };
    };
    clip({ left: 0, top: 0, right: innerWidth, bottom: innerHeight });
    for (let node = element; node && node !== document.body; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.overflowX !== 'visible' || style.overflowY !== 'visible') clip(node.getBoundingClientRect());
    }
    return box.right - box.left >= 1 && box.bottom - box.top >= 1 ? box : null;
  }

  // An element drawn over the point that is not the text's own element or one of its ancestors.
  function coveredAt(element, x, y) {
    const stack = document.elementsFromPoint(x, y);
    const own = stack.findIndex((hit) => hit === element || element.contains(hit) || hit.contains(element));
    if (own < 0) return null;
    const above = stack.slice(0, own).find((hit) => {
      if (hit.contains(element) || !hit.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
      const { options, picture } = paints(hit);
      const opaque = options.some((layers) => layers.some((colour) => colour[3] > 0.05));
      return picture || opaque || /^(IMG|VIDEO|CANVAS)$/.test(hit.tagName);
    });
    if (above) return 'covered';
    // A picture between the text and its first opaque ancestor lies behind the text unmeasured.
    for (const hit of stack.slice(own + 1)) {
      if (hit.contains(element)) {
        if (rgba(getComputedStyle(hit).backgroundColor)[3] >= 1) return null;
        continue;
      }
      if (/^(IMG|VIDEO|CANVAS)$/.test(hit.tagName) || paints(hit).picture) return 'picture';
    }
    return null;
  }
`;

// Every visible text of the page: text nodes, field values and placeholders, the chosen option of a drop-down.
// Disabled controls are left out, as WCAG leaves them out. `walkPage()` answers the ratios, unrounded, under the
// minimum for their size (3:1 from 24 px, or 18.66 px in bold; 4.5:1 below), texts over a picture, the worst
// ratio, the texts measured (those in view) and the texts laid out (in view or not: a theme's font and letter
// spacing may move a text at the window's edge out of view, never add or take away one).
const walkFunction = `${pageHelpers}
  function walkPage() {
    const texts = [];
    const laidOut = [];
    const failures = [];
    let lowest = Infinity;
    const measure = (element, label, rect, colourCss) => {
      if (element.closest(':disabled, [aria-disabled="true"]')) return;
      if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return;
      const where = label.trim().replace(/\\s+/g, ' ').slice(0, 60);
      laidOut.push(where);
      const box = visibleBox(rect, element);
      if (!box) return;
      const [x, y] = [(box.left + box.right) / 2, (box.top + box.bottom) / 2];
      const hidden = coveredAt(element, x, y);
      if (hidden === 'covered') return;
      const style = getComputedStyle(element);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const needed = large ? 3 : 4.5;
      const chain = [];
      for (let node = element; node; node = node.parentElement) chain.unshift(node);
      const worst = composite(chain, rgba(colourCss))
        .map(({ background, text }) => ({ ratio: ratioOf(text, background), background, text }))
        .sort((a, b) => a.ratio - b.ratio)[0];
      texts.push(where);
      lowest = Math.min(lowest, worst.ratio);
      if (hidden === 'picture') failures.push({ text: where, problem: 'over a picture' });
      else if (worst.ratio < needed)
        failures.push({ text: where, ratio: worst.ratio, needed, colour: hex(worst.text), background: hex(worst.background) });
    };

    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (node.nodeValue.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT),
    });
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!element || element.closest('script, style, noscript, option, select, textarea')) continue;
      range.selectNodeContents(node);
      const rect = [...range.getClientRects()].find((r) => r.width > 0 && r.height > 0);
      if (rect) measure(element, node.nodeValue, rect, getComputedStyle(element).color);
    }
    for (const field of document.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=range]), textarea, select')) {
      const rect = field.getBoundingClientRect();
      if (field instanceof HTMLSelectElement) {
        const chosen = field.selectedOptions[0];
        if (chosen) measure(field, chosen.text, rect, getComputedStyle(field).color);
      } else if (field.value) {
        measure(field, field.value, rect, getComputedStyle(field).color);
      } else if (field.placeholder) {
        measure(field, field.placeholder, rect, getComputedStyle(field, '::placeholder').color);
      }
    }
    for (const css of unparsed) failures.push({ text: css, problem: 'colour the canvas does not read' });
    return { failures, texts, laidOut, worst: lowest };
  }
`;

// The page's own ready state: no screen or section marked busy, every `shown` selector visible and no notice
// or toast showing unless `shown` asks for one.
const readyFunction = `
  const noticeSelector = '[data-toast], [data-notice]';
  const visible = (element) => element.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  function readyFor(shown) {
    if (document.querySelector('[aria-busy="true"]')) return false;
    if (!shown.every((selector) => [...document.querySelectorAll(selector)].some(visible))) return false;
    const wanted = shown.some((selector) => selector.includes('data-toast') || selector.includes('data-notice'));
    return wanted || !document.querySelector(noticeSelector);
  }
  const nextFrame = () => new Promise((done) => requestAnimationFrame(() => done()));
  async function untilReady(shown, timeoutMs) {
    const deadline = performance.now() + timeoutMs;
    for (;;) {
      // Two frames: what React commits after the last answer is laid out before the check.
      await nextFrame();
      await nextFrame();
      if (readyFor(shown)) return;
      if (performance.now() > deadline) throw new Error('not ready: ' + JSON.stringify({
        busy: [...document.querySelectorAll('[aria-busy="true"]')].map((e) => e.outerHTML.slice(0, 80)),
        missing: shown.filter((selector) => ![...document.querySelectorAll(selector)].some(visible)),
        notices: [...document.querySelectorAll(noticeSelector)].map((e) => e.textContent),
      }));
    }
  }
  function putTheme({ attributes, properties, body }) {
    const root = document.documentElement;
    for (const [name, value] of Object.entries(attributes)) root.setAttribute(name, value);
    for (const [name, value] of Object.entries(properties)) root.style.setProperty(name, value);
    document.body.style.backgroundColor = body.background;
    document.body.style.color = body.text;
  }
`;

// What `showTheme` and the walk put on the page for one theme.
const pageTheme = (theme) => ({
  id: theme.id,
  ...themeState(theme),
  body: { background: theme.vars["--body-bg"], text: theme.vars["--text"] },
});

// Runs `inPage` (a script body, e.g. events that bring notices), waits for the page's ready state with `shown`
// visible, then walks the page in each of `themes` within one task: no answer, timer or render can change the
// screen between the first theme and the last. Answers each theme's walk, by theme id.
export async function walkThemes(session, themes, { shown = [], inPage = "", timeoutMs = 20000 } = {}) {
  const script = `${walkFunction}${readyFunction}
    const [themes, shown, timeoutMs] = arguments;
    ${inPage}
    await untilReady(shown, timeoutMs);
    const walks = {};
    for (const theme of themes) {
      putTheme(theme);
      walks[theme.id] = walkPage();
    }
    return walks;`;
  const answer = await session.executeAsync(script, [themes.map(pageTheme), shown, timeoutMs]);
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
}

// Waits for the page's ready state (see walkThemes), with `shown` visible.
export async function untilReady(session, shown = [], timeoutMs = 20000) {
  const answer = await session.executeAsync(`${readyFunction} await untilReady(arguments[0], arguments[1]);`, [
    shown,
    timeoutMs,
  ]);
  if (!answer.ok) throw new Error(answer.error);
}

// Puts `theme` into force in the page as applyTheme does, without saving it.
export async function showTheme(session, theme) {
  await session.execute(`${readyFunction} putTheme(arguments[0]);`, [pageTheme(theme)]);
}

// The screen at rest: no transition or animation caught half way while the colours are read.
export const stillScreenScript = `
  if (!document.getElementById('e2e-still')) {
    const style = document.createElement('style');
    style.id = 'e2e-still';
    style.textContent = '*, *::before, *::after { transition: none !important; animation: none !important; }';
    document.head.append(style);
  }`;

const hexOf = (colour) => "#" + colour.map((value) => Math.round(value).toString(16).padStart(2, "0")).join("");

// The colour that most pixels of `pixels` show.
function commonest({ width, height, at }) {
  const counts = new Map();
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const key = hexOf(at(x, y));
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  return [...counts].sort((a, b) => b[1] - a[1])[0][0];
}

// Texts measured on the screen's own pixels, as the window composited them: for each element under `within`
// whose whole text is one of `texts` and that lies wholly in the window, its text colour against the colour
// most of its box shows on the screen. Answers [{ text, ratio, background }], unrounded.
export async function screenContrasts(session, within, texts) {
  const origin = await session.painted();
  const boxes = await session.execute(
    `${pageHelpers}
     if (devicePixelRatio !== 1) throw new Error('the screen is read at one pixel per CSS pixel');
     const [within, texts] = arguments;
     return [...document.querySelectorAll(within + ' *')]
       .filter((element) => element.children.length === 0 && texts.includes(element.textContent.trim()))
       .filter((element) => {
         const { left, top, right, bottom } = element.getBoundingClientRect();
         return left >= 0 && top >= 0 && right <= innerWidth && bottom <= innerHeight;
       })
       .map((element) => {
         const { x, y, width, height } = element.getBoundingClientRect();
         return { text: element.textContent.trim(), rect: { x, y, width, height }, colour: rgba(getComputedStyle(element).color) };
       });`,
    [within, texts],
  );
  return boxes.map(({ text, rect, colour }) => {
    const pixels = session.screenPixels({
      x: origin.x + rect.x + 1,
      y: origin.y + rect.y + 1,
      width: rect.width - 2,
      height: rect.height - 2,
    });
    const background = commonest(pixels);
    const [r, g, b] = [1, 3, 5].map((start) => parseInt(background.slice(start, start + 2), 16));
    const ink = colour.slice(0, 3).map((value, index) => value * colour[3] + [r, g, b][index] * (1 - colour[3]));
    return { text, ratio: contrastRatio(hexOf(ink), background), background };
  });
}
