// WCAG 2 relative luminance and contrast ratio of "#rgb" / "#rrggbb" colours.

function channels(hex) {
  const digits = hex.replace('#', '');
  const full = digits.length === 3 ? [...digits].map((digit) => digit + digit).join('') : digits.slice(0, 6);
  if (!/^[0-9a-f]{6}$/i.test(full)) throw new Error(`not a hex colour: ${hex}`);
  return [0, 2, 4].map((start) => parseInt(full.slice(start, start + 2), 16) / 255);
}

const linear = (value) => (value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4);

export function relativeLuminance(hex) {
  const [red, green, blue] = channels(hex).map(linear);
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
}

/** From 1 (same luminance) to 21 (black on white). */
export function contrastRatio(first, second) {
  const [light, dark] = [relativeLuminance(first), relativeLuminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

const hexOf = (values) => `#${values.map((value) => Math.round(value).toString(16).padStart(2, '0')).join('')}`;

/** The colour `share` (0 to 1) of the way from `from` to `to`, mixed in sRGB. */
export function mix(from, to, share) {
  const [start, end] = [channels(from), channels(to)];
  return hexOf(start.map((value, index) => (value + (end[index] - value) * share) * 255));
}

const steps = 50;

/**
 * The colour nearest to `colour` that reads at `minimum`:1 on every one of `backgrounds`: mixed step by step
 * toward each of `towards` in turn, then toward white or black, whichever reads better there.
 */
export function readableColour(colour, backgrounds, minimum, towards = []) {
  const grounds = [...new Set(backgrounds)].map(relativeLuminance);
  const worst = (candidate) => {
    const own = relativeLuminance(candidate);
    return Math.min(...grounds.map((ground) => (Math.max(own, ground) + 0.05) / (Math.min(own, ground) + 0.05)));
  };
  const extreme = worst('#ffffff') >= worst('#000000') ? '#ffffff' : '#000000';
  let from = colour;
  for (const target of [...towards, extreme]) {
    for (let step = 0; step <= steps; step += 1) {
      const candidate = mix(from, target, step / steps);
      if (worst(candidate) >= minimum) return candidate;
    }
    from = target;
  }
  return from;
}
