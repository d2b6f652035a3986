// Exit 77 (ctest: skipped) with the reason when chromium cannot start.
import { launch, close, chromiumPath } from './chromium.mjs';

try {
  const browser = await launch();
  await close(browser);
} catch (error) {
  console.log(`SKIPPED: chromium (${chromiumPath()}) cannot start: ${String(error.message || error).split('\n')[0]}`);
  process.exit(77);
}
