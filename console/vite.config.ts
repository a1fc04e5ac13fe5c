import { defineConfig, type Plugin } from 'vite';

// The page is served by the desktop program from its own scheme, so the build is one
// classic deferred script (no module loading, which would need CORS on that scheme), one
// style sheet and the font files, all referenced by relative URLs.
function classicScript(): Plugin {
  return {
    name: 'corvantine-classic-script',
    enforce: 'post',
    transformIndexHtml(html) {
      return html.replace(/<script type="module" crossorigin (src="[^"]+")><\/script>/g, '<script defer $1></script>')
        .replace(/ crossorigin( href=)/g, '$1');
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [classicScript()],
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: process.env.CORVANTINE_CONSOLE_OUT || 'dist',
    emptyOutDir: true,
    target: 'es2020',
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        format: 'iife',
        entryFileNames: 'assets/console.js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
  },
});
