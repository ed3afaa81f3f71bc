import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    include: ['{services,state,terminal,automation,analysis}/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
  },
});
