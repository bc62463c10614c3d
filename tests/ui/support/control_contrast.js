// Readability of the form controls below `scope` (a CSS selector) from their computed colours,
// shared by the Chromium tests and the journeys in the real window. Text colour against the
// background the control really sits on (its own and its ancestors' colours composed, alpha
// included), for the value, the placeholder and each option of an open list; a select the
// system theme draws itself is a fault too, as the theme then ignores the page's colours.
// Answers the faults: [{control, part, ratio, fg, bg}] (ratio below 4.5), empty when all read well.
(function controlContrast(scope) {
  const MIN = 4.5;
  const parse = (text) => {
    const m = /rgba?\(([^)]*)\)/.exec(text || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  // The colours painted behind el: its own background over its ancestors' down to an opaque one.
  const backdrop = (el, own) => {
    const layers = own ? [own] : [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) {
        layers.push(c);
        if (c.a >= 1) break;
      }
    }
    let bg = { r: 255, g: 255, b: 255, a: 1 };  // the canvas when nothing is opaque
    for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg);
    return bg;
  };
  const lum = (c) => {
    const ch = (v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  const ratio = (fg, bg) => {
    const a = lum(fg) + 0.05;
    const b = lum(bg) + 0.05;
    return Math.max(a, b) / Math.min(a, b);
  };
  const show = (c) => `rgb(${Math.round(c.r)}, ${Math.round(c.g)}, ${Math.round(c.b)})`;
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
    (el.type && el.tagName === 'INPUT' ? `[type=${el.type}]` : '');
  const faults = [];
  const check = (el, part, fgText, bg) => {
    const fgRaw = parse(fgText);
    if (!fgRaw) {
      faults.push({ control: name(el), part, ratio: 0, fg: fgText, bg: show(bg) });
      return;
    }
    const fg = fgRaw.a < 1 ? over(fgRaw, bg) : fgRaw;
    const r = ratio(fg, bg);
    if (r < MIN) faults.push({ control: name(el), part, ratio: Math.round(r * 100) / 100, fg: show(fg), bg: show(bg) });
  };
  const visible = (el) => el.getClientRects().length > 0;
  const fields = [...document.querySelectorAll(`${scope} input, ${scope} select, ${scope} textarea`)]
    .filter((el) => visible(el) && !['checkbox', 'radio', 'file', 'hidden', 'range', 'color'].includes(el.type));
  for (const el of fields) {
    const style = getComputedStyle(el);
    const bg = backdrop(el);
    check(el, 'text', style.color, bg);
    if (el.placeholder) check(el, 'placeholder', getComputedStyle(el, '::placeholder').color, bg);
    if (el.tagName !== 'SELECT') continue;
    const appearance = style.appearance || style.webkitAppearance;
    if (appearance && appearance !== 'none') {
      faults.push({ control: name(el), part: 'drawn by the system theme', ratio: 0, fg: style.color, bg: show(bg) });
    }
    for (const option of el.options) {
      const os = getComputedStyle(option);
      const own = parse(os.backgroundColor);
      // An open list is drawn on the option's own background; a transparent one shows the list's.
      check(el, 'option ' + JSON.stringify(option.textContent.trim()), os.color,
        own && own.a > 0 ? backdrop(el, own) : bg);
    }
  }
  return faults;
})
