// What the page needs to know of the open document: the IDs of the first document's pages, in
// order, read from the package's own XML through /read.
const decoder = new TextDecoder();

function parseXml(bytes, entry) {
  const xml = new DOMParser().parseFromString(decoder.decode(bytes), 'application/xml');
  if (xml.getElementsByTagName('parsererror').length > 0) throw new Error(`${entry} is not well-formed XML.`);
  return xml;
}

// Elements by local name, whatever prefix the writer chose for the OFD namespace.
function elements(node, localName) {
  return [...node.getElementsByTagName('*')].filter((element) => element.localName === localName);
}

export async function readPageIds(api, session) {
  const entryPoint = parseXml(await api.read(session, 'OFD.xml'), 'OFD.xml');
  const docRoot = elements(entryPoint, 'DocRoot')[0]?.textContent.trim().replace(/^\/+/, '') || 'Doc_0/Document.xml';
  const document = parseXml(await api.read(session, docRoot), docRoot);
  const ids = elements(document, 'Page').map((page) => page.getAttribute('ID')).filter(Boolean);
  if (ids.length === 0) throw new Error(`${docRoot} lists no pages.`);
  return ids;
}
