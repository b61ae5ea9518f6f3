import { createStore } from './createStore.js';

const lastTypeOf = (controllers) => controllers.at(-1)?.controllerType ?? null;

/** Connected pads (the last one sets the hint caps) and the notices about them. */
export const useControllerStore = createStore((set) => ({
  controllers: [],
  activeType: null,
  notifications: [],

  addController: (pad) =>
    set((state) => ({
      controllers: [...state.controllers.filter((known) => known.guid !== pad.guid), pad],
      activeType: pad.controllerType,
    })),

  removeController: (guid) =>
    set((state) => {
      const controllers = state.controllers.filter((pad) => pad.guid !== guid);
      return { controllers, activeType: lastTypeOf(controllers) };
    }),

  addNotification: (notice) => set((state) => ({ notifications: [...state.notifications, notice] })),

  removeNotification: (id) =>
    set((state) => {
      if (!state.notifications.some((notice) => notice.id === id)) return state;
      return { notifications: state.notifications.filter((notice) => notice.id !== id) };
    }),

  /** Pads the back end already knew before the page listened go before those announced since. */
  seedControllers: (pads) =>
    set((state) => {
      const known = new Set(state.controllers.map((pad) => pad.guid));
      const earlier = pads.filter((pad) => !known.has(pad.guid));
      if (earlier.length === 0) return state;
      const controllers = [...earlier, ...state.controllers];
      return { controllers, activeType: lastTypeOf(controllers) };
    }),
}));
