// A page opened on the library screen asks for its games as soon as its code runs, before anything is drawn: the
// back end answers while the interface is being rendered. Imported first by main.jsx.
import { useLibraryStore } from './stores/libraryStore.js';

if (window.location.pathname === '/') useLibraryStore.getState().openLibrary();
