// Contrast of the texts on the screen as the window draws them: WCAG 2 ratios of each text's colour against
// what lies behind it, composited from its ancestors' backgrounds (alpha, gradients and opacity included).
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
// Disabled controls are left out, as WCAG leaves them out. Answers the ratios under `minimum` for their size
// (3:1 from 24 px, or 18.66 px in bold; 4.5:1 below), texts over a picture, the worst ratio and the count.
export const walkScript = `${pageHelpers}
  const measured = [];
  const failures = [];
  const measure = (element, label, rect, colourCss) => {
    if (element.closest(':disabled, [aria-disabled="true"]')) return;
    if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return;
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
    const ratio = Math.round(worst.ratio * 100) / 100;
    measured.push(ratio);
    const where = label.trim().replace(/\\s+/g, ' ').slice(0, 60);
    if (hidden === 'picture') failures.push({ text: where, problem: 'over a picture' });
    else if (ratio < needed)
      failures.push({ text: where, ratio, needed, colour: hex(worst.text), background: hex(worst.background) });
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
  return { failures, count: measured.length, worst: Math.min(...measured) };
`;

// Puts `theme` into force in the page as applyTheme does, without saving it.
export async function showTheme(session, theme) {
  const { attributes, properties } = themeState(theme);
  await session.execute(
    `const [attributes, properties, body] = arguments;
     const root = document.documentElement;
     for (const [name, value] of Object.entries(attributes)) root.setAttribute(name, value);
     for (const [name, value] of Object.entries(properties)) root.style.setProperty(name, value);
     document.body.style.backgroundColor = body.background;
     document.body.style.color = body.text;`,
    [attributes, properties, { background: theme.vars["--body-bg"], text: theme.vars["--text"] }],
  );
}

// The screen at rest: no transition or animation caught half way while the colours are read.
export const stillScreenScript = `
  if (!document.getElementById('e2e-still')) {
    const style = document.createElement('style');
    style.id = 'e2e-still';
    style.textContent = '*, *::before, *::after { transition: none !important; animation: none !important; }';
    document.head.append(style);
  }`;
