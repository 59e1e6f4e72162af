// Draws a document's listed pages at a fixed scale, so that a click on a page converts to
// millimetres of that page. The renderer gets the service's drawing copy (/viewCopy: the package
// laid out in the plainest form, every page carrying its size); a page it cannot draw, or every
// page when it cannot read the copy at all, is shown as an empty frame of the page's size, on
// which a seal can still be placed.
import { parseOfdDocument, renderOfdByScale, setPageScale } from 'ofd.js';

const pageWidthMm = 210;
// The renderer waits for every image to load; one that never does must not hang the page.
const parseLimitMs = 20_000;

function parse(bytes) {
  return new Promise((resolve, reject) => {
    setTimeout(() => reject(new Error(`the renderer did not finish within ${parseLimitMs / 1000} s`)),
      parseLimitMs);
    // The renderer takes an ArrayBuffer of exactly the package.
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    try {
      parseOfdDocument({
        ofd: buffer,
        success: (documents) => resolve(documents),
        fail: (error) => reject(new Error(error?.message ?? String(error))),
      });
    } catch (error) {
      reject(error);
    }
  });
}

// An empty page of `page`'s size that says it is not drawn.
function emptyFrame(page, pixelsPerMm) {
  const frame = document.createElement('div');
  frame.className = 'empty-page';
  Object.assign(frame.style, { width: `${page.width * pixelsPerMm}px`, height: `${page.height * pixelsPerMm}px` });
  frame.textContent = `Page ${page.index + 1} (ID ${page.id}) could not be drawn.`;
  return frame;
}

// Answers { pages: [{ element, drawn }], pixelsPerMm, failure } for the listed pages (as /pages
// gives them), `width` pixels wide for an A4 page. `failure` says why a page is not drawn.
export async function renderPages(bytes, width, listed) {
  const pixelsPerMm = Math.max(1, Math.floor((width / pageWidthMm) * 10) / 10);
  let failure = '';
  let drawnPages = [];
  let documentToDraw = null;
  try {
    const documents = await parse(bytes);
    documentToDraw = documents?.[0] ?? null;
    if (!documentToDraw) failure = 'the renderer found no document';
  } catch (error) {
    failure = error.message;
  }
  if (documentToDraw) {
    setPageScale(pixelsPerMm);
    // One page at a time: a page the renderer fails on does not take the others with it.
    drawnPages = (documentToDraw.pages ?? []).map((page) => {
      try {
        return renderOfdByScale({ ...documentToDraw, pages: [page] })[0] ?? null;
      } catch (error) {
        failure ||= error.message;
        return null;
      }
    });
  }
  const pages = listed.map((page, index) => {
    const drawn = drawnPages.length === listed.length ? drawnPages[index] : null;
    return drawn ? { element: drawn, drawn: true } : { element: emptyFrame(page, pixelsPerMm), drawn: false };
  });
  if (!failure && drawnPages.length !== listed.length) {
    failure = `the renderer drew ${drawnPages.length} of ${listed.length} pages`;
  }
  return { pages, pixelsPerMm, failure };
}
