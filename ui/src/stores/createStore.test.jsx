import { describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { createStore } from './createStore.js';

const makeStore = () =>
  createStore((set, get) => ({
    count: 0,
    label: 'a',
    increment: () => set({ count: get().count + 1 }),
  }));

describe('createStore', () => {
  it('merges a partial state shallowly and leaves the previous object untouched', () => {
    const store = makeStore();
    const before = store.getState();
    store.setState({ count: 5 });
    expect(store.getState()).toMatchObject({ count: 5, label: 'a' });
    expect(before.count).toBe(0);
    store.getState().increment();
    expect(store.getState().count).toBe(6);
  });

  it('takes an updater, a replace flag and non-object results as the rules say', () => {
    const store = makeStore();
    store.setState((state) => ({ count: state.count + 2 }));
    expect(store.getState()).toMatchObject({ count: 2, label: 'a' });
    store.setState({ only: true }, false);
    expect(store.getState()).toMatchObject({ only: true, label: 'a' });
    store.setState({ only: true }, true);
    expect(store.getState()).toEqual({ only: true });
    store.setState(7);
    expect(store.getState()).toBe(7);
    store.setState(null);
    expect(store.getState()).toBe(null);
  });

  it('calls subscribers in subscription order with the new and previous state, not for the same object', () => {
    const store = makeStore();
    const order = [];
    store.subscribe((next, previous) => order.push(['first', next.count, previous.count]));
    const stop = store.subscribe((next) => order.push(['second', next.count]));
    store.setState(store.getState());
    store.setState((state) => state);
    expect(order).toEqual([]);
    store.setState({ count: 1 });
    stop();
    store.setState({ count: 2 });
    expect(order).toEqual([
      ['first', 1, 0],
      ['second', 1],
      ['first', 2, 1],
    ]);
  });

  it('redraws a component only when its selected field changes', () => {
    const store = makeStore();
    const draws = vi.fn();
    function Count() {
      const count = store((state) => state.count);
      draws();
      return <p>{count}</p>;
    }
    render(<Count />);
    act(() => store.setState({ label: 'b' }));
    expect(draws).toHaveBeenCalledTimes(1);
    act(() => store.getState().increment());
    expect(screen.getByText('1')).toBeInTheDocument();
    expect(draws).toHaveBeenCalledTimes(2);
  });
});
