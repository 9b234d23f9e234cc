// The page's offline copy: its files are kept at install, and each request of the page's own
// is answered by its server when it answers (and kept, so a new build replaces the old) or else
// from the copy, so the page loads and plays with the server gone.
"use strict";

const COPY = "vorthane-page";
const FILES = ["./", "index.html", "page.js", "pictures.js", "vorthane.css", "vorthane.js", "vorthane.wasm", "manifest.webmanifest", "icon.svg"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(COPY).then((copy) => copy.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

async function answer(request) {
  const copy = await caches.open(COPY);
  try {
    const response = await fetch(request);
    if (response.ok) await copy.put(request, response.clone());
    return response;
  } catch (error) {
    // ?bare, ?selftest=... are the same files.
    const kept = await copy.match(request, { ignoreSearch: true });
    if (kept) return kept;
    throw error;
  }
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(answer(request));
});
