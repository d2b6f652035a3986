// How the tests start Debian's chromium: headless, with nothing that talks
// to the network in the background, a fresh profile, and without the
// sandbox only when running as root (chromium refuses to start as root
// with it).
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    if (dir && existsSync(candidate)) return candidate;
  }
  return '/usr/bin/chromium';
}

const profiles = new Map();

// Closes the browser, then removes its profile.
export async function close(browser) {
  await browser.close();
  rmSync(profiles.get(browser), { recursive: true, force: true, maxRetries: 5 });
  profiles.delete(browser);
}

export async function launch() {
  const profile = mkdtempSync(path.join(tmpdir(), 'fwsim-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  try {
    const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
    profiles.set(browser, profile);
    return browser;
  } catch (error) {
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
}
