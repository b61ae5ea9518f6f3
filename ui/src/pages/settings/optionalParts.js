// Parts of the interface that this page shows once they are built: the save-state list and the
// store of connected pads. Until then the page draws no save list and no pad.
const saveManagerModules = import.meta.glob('../../components/SaveManager.jsx', { eager: true });
const controllerStoreModules = import.meta.glob('../../stores/controllerStore.js', { eager: true });

const saveManagerModule = Object.values(saveManagerModules)[0];
const useControllerStore = Object.values(controllerStoreModules)[0]?.useControllerStore;

export const SaveManager = saveManagerModule?.SaveManager ?? saveManagerModule?.default ?? null;

const noControllers = Object.freeze([]);
const selectControllers = (state) => state.controllers;

/** The connected pads, in the store's order; empty while no pad store exists. */
export const useConnectedControllers = useControllerStore
  ? () => useControllerStore(selectControllers)
  : () => noControllers;
