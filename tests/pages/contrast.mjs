// Contrast as WCAG 2 defines it, of colours as getComputedStyle gives them ("rgb(r, g, b)").

function luminance(colour) {
  const [r, g, b, alpha = 1] = String(colour).match(/[\d.]+/g)?.map(Number) ?? [];
  // A translucent colour depends on what lies beneath; the caller has to blend it first.
  if (b === undefined || alpha !== 1) throw new Error(`not an opaque colour: ${colour}`);
  const channels = [r, g, b];
  const linear = channels.map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

export function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// Inside the page: the focus indicator of the focused element as {colour}, taken from its
// outline or else from its box shadow; null when it has neither.
export function focusIndicator() {
  const style = getComputedStyle(document.activeElement);
  if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) return { colour: style.outlineColor };
  const shadow = style.boxShadow.match(/rgba?\([^)]*\)/);
  return shadow ? { colour: shadow[0] } : null;
}
