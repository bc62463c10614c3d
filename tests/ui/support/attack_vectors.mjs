// HTML-sanitiser attack vectors from a public collection: the `in:` inputs of the XSS and
// AntiSamy tables in the test file of a Go HTML sanitiser, as Debian ships its source
// (package golang-github-microcosm-cc-bluemonday-dev). Read at test time, not copied here.
import { readFileSync } from 'node:fs';

export const VECTOR_FILE = '/usr/share/gocode/src/github.com/microcosm-cc/bluemonday/sanitize_test.go';

// One Go string literal at `at` (raw `...` or interpreted "..."): [value, end] or null.
function goString(src, at) {
  if (src[at] === '`') {
    const end = src.indexOf('`', at + 1);
    return end < 0 ? null : [src.slice(at + 1, end).replace(/\r/g, ''), end + 1];
  }
  if (src[at] !== '"') return null;
  let k = at + 1;
  let body = '';
  while (k < src.length && src[k] !== '"') {
    if (src[k] === '\\') {
      body += src.slice(k, k + 2);
      k += 2;
    } else {
      body += src[k++];
    }
  }
  // Go's escapes as JSON spells them; \xhh is a byte, here the character of that code.
  const json = body.replace(/\\x([0-9a-fA-F]{2})/g, '\\u00$1').replace(/\\'/g, "'").replace(/\\a/g, '\\u0007')
    .replace(/\\v/g, '\\u000b');
  try {
    return [JSON.parse(`"${json}"`), k + 1];
  } catch {
    return null;
  }
}

function functionBody(src, name) {
  const start = src.indexOf(`func ${name}(`);
  if (start < 0) throw new Error(`${name} not found in ${VECTOR_FILE}`);
  const end = src.indexOf('\nfunc ', start + 1);
  return src.slice(start, end < 0 ? src.length : end);
}

export function attackVectors() {
  const src = readFileSync(VECTOR_FILE, 'utf8');
  const vectors = [];
  for (const name of ['TestXSS', 'TestAntiSamy']) {
    const body = functionBody(src, name);
    const re = /\bin:\s*/g;
    let m;
    while ((m = re.exec(body))) {
      const lit = goString(body, re.lastIndex);
      if (lit && lit[0].trim()) vectors.push(lit[0]);
    }
  }
  return [...new Set(vectors)];
}
