// The address of the PDF library's worker script, fixed when the pages are built. A module of its own, so the
// worker asset and its address are fetched only when the first PDF is opened.
export { default } from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
