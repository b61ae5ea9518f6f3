import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
});

// The test window has focus, whatever element holds it (jsdom would answer false with only the body focused).
document.hasFocus = () => true;
