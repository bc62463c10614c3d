// The suite's one time factor (TAVIMO_TEST_TIME_FACTOR, default 4): every wait limit of the page's
// tests is multiplied by it, so the waits hold on a busy machine.
const parsed = Number(process.env.TAVIMO_TEST_TIME_FACTOR);
export const TIME_FACTOR = Number.isFinite(parsed) && parsed >= 1 ? parsed : 4;

// A wait limit in milliseconds, scaled by the factor.
export const limit = (ms) => Math.round(ms * TIME_FACTOR);

// Polls `check` every `everyMs` until it returns true or the scaled `ms` have passed; the last
// answer of `check` is returned.
export async function pollUntil(check, ms, everyMs = 25) {
  const end = Date.now() + limit(ms);
  while (Date.now() < end) {
    if (await check()) return true;
    await new Promise((r) => setTimeout(r, everyMs));
  }
  return check();
}
