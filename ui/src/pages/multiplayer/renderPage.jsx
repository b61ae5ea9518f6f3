// Test helper: renders one online play page at the end of a two-entry history.
import { act, render } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';

export const location = { path: null };

function LocationProbe() {
  location.path = useLocation().pathname;
  return null;
}

export async function renderPage(path, Page, previous) {
  render(
    <MemoryRouter initialEntries={[previous, path]} initialIndex={1}>
      <Routes>
        <Route path={path} element={<Page />} />
        <Route path="*" element={null} />
      </Routes>
      <LocationProbe />
    </MemoryRouter>,
  );
  await act(async () => {});
}
