// Renders a package's pages with the OFD renderer at a fixed scale, so that a click on a page
// converts to millimetres of that page.
import { parseOfdDocument, renderOfdByScale, setPageScale } from 'ofd.js';

const pageWidthMm = 210;

function parse(bytes) {
  return new Promise((resolve, reject) => {
    // The renderer takes an ArrayBuffer of exactly the package.
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    parseOfdDocument({
      ofd: buffer,
      success: (documents) => resolve(documents),
      fail: (error) => reject(new Error(`The document could not be rendered: ${error?.message ?? error}`)),
    });
  });
}

// Answers [{ element, pixelsPerMm }] for the pages of the first document, `width` pixels wide for
// an A4 page.
export async function renderPages(bytes, width) {
  const documents = await parse(bytes);
  if (!documents?.length) throw new Error('The document has no pages to show.');
  const pixelsPerMm = Math.max(1, Math.floor((width / pageWidthMm) * 10) / 10);
  setPageScale(pixelsPerMm);
  return renderOfdByScale(documents[0]).map((element) => ({ element, pixelsPerMm }));
}
