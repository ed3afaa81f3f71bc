import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The services allow-list the 5173 origins, so dev and preview must both use it.
const uiPort = 5173;

export default defineConfig({
  plugins: [react()],
  server: { host: '127.0.0.1', port: uiPort, strictPort: true },
  preview: { host: '127.0.0.1', port: uiPort, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, sourcemap: false },
});
