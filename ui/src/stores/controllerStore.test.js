import { beforeEach, describe, expect, it } from 'vitest';
import { useControllerStore } from './controllerStore.js';

const initial = useControllerStore.getState();
const store = () => useControllerStore.getState();
const pad = (guid, controllerType = 'xbox') => ({ guid, name: `Pad ${guid}`, controllerType });
const guids = () => store().controllers.map(({ guid }) => guid);

beforeEach(() => useControllerStore.setState(initial, true));

describe('controller store', () => {
  it('starts empty', () => {
    expect(store()).toMatchObject({ controllers: [], activeType: null, notifications: [] });
  });

  it('keeps one record per pad, the last connected at the end and its type active', () => {
    store().addController(pad('a', 'xbox'));
    store().addController(pad('b', 'playstation'));
    store().addController({ ...pad('a', 'switch'), name: 'Renamed' });
    expect(guids()).toEqual(['b', 'a']);
    expect(store().controllers[1].name).toBe('Renamed');
    expect(store().activeType).toBe('switch');
  });

  it.each([
    ['the last pad', 'b', ['a'], 'xbox'],
    ['an earlier pad', 'a', ['b'], 'playstation'],
    ['an unknown pad', 'zz', ['a', 'b'], 'playstation'],
  ])('removing %s leaves the type of the last pad left', (_, guid, left, type) => {
    store().addController(pad('a', 'xbox'));
    store().addController(pad('b', 'playstation'));
    store().removeController(guid);
    expect(guids()).toEqual(left);
    expect(store().activeType).toBe(type);
  });

  it('has no active type once the last pad is gone', () => {
    store().addController(pad('a'));
    store().removeController('a');
    expect(store()).toMatchObject({ controllers: [], activeType: null });
  });

  it('adds notices oldest first and removes them by id; an unknown id changes nothing', () => {
    const first = { id: 'connect-a-1', type: 'connected', name: 'A', controllerType: 'xbox' };
    const second = { id: 'disconnect-a-2', type: 'disconnected', name: 'A', controllerType: 'xbox' };
    store().addNotification(first);
    store().addNotification(second);
    const before = store();
    store().removeNotification('connect-zz-0');
    expect(store()).toBe(before);
    store().removeNotification(first.id);
    expect(store().notifications).toEqual([second]);
  });

  it('puts pads known before the page listened ahead of those announced since', () => {
    store().addController(pad('late', 'playstation'));
    store().seedControllers([pad('early', 'xbox'), pad('late', 'playstation')]);
    expect(guids()).toEqual(['early', 'late']);
    expect(store().activeType).toBe('playstation');
    store().removeController('late');
    store().removeController('early');
    store().seedControllers([pad('c', 'generic')]);
    expect(store()).toMatchObject({ activeType: 'generic' });
  });
});
