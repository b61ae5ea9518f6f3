// The page's own lint rules, as an ESLint plugin.
import path from 'node:path';

// The page folder a file lies in (`library` for src/pages/library/…), or null outside one.
const pageFolderOf = (file) => /\/src\/pages\/([^/]+)\//.exec(file.split(path.sep).join('/'))?.[1] ?? null;

// A screen's folder imports only from its own folder and from the shared ones (components/, lib/, hooks/ …).
const noImportsAcrossPages = {
  meta: {
    type: 'problem',
    messages: {
      across:
        'A page folder imports nothing from another ({{from}} from {{to}}): move what both use to components/ or lib/.',
    },
    schema: [],
  },
  create(context) {
    const from = pageFolderOf(context.filename);
    if (from === null) return {};
    const check = (node) => {
      const source = node.source;
      if (source?.type !== 'Literal' || typeof source.value !== 'string' || !source.value.startsWith('.')) return;
      const to = pageFolderOf(path.resolve(path.dirname(context.filename), source.value) + '/');
      if (to !== null && to !== from) context.report({ node: source, messageId: 'across', data: { from, to } });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default { rules: { 'no-imports-across-pages': noImportsAcrossPages } };
