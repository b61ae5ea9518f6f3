import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook, screen } from '@testing-library/react';
import { useGamepadNavigation } from '../../hooks/useGamepadNavigation.js';
import { backend } from '../../test/fakeKorvane.js';
import { useJobsStore } from '../../stores/jobsStore.js';
import { answerLoading, openSection, renderSettings, savedSettings } from './settingsTestKit.jsx';

vi.mock('../../lib/korvane.js', () => import('../../test/fakeKorvane.js'));

const idleJobs = useJobsStore.getState();

const confirm = () =>
  act(() => backend.emit('controller_input', { action: 'action_confirm', button: 'South', value: 1 }));

beforeEach(() => {
  backend.reset();
  useJobsStore.setState(idleJobs, true);
  backend.on('get_connected_controllers', () => []);
});

describe('settings drop-downs with a pad', () => {
  it.each([
    [
      'Général',
      'Langue',
      { language: 'fr' },
      [
        ['language', 'en'],
        ['language', 'fr'],
      ],
    ],
    [
      'Émulation',
      'Shader par défaut',
      {},
      [
        ['default_shader', 'crt'],
        ['default_shader', 'pixel-perfect'],
      ],
    ],
  ])('%s: confirm on "%s" saves its next option', async (section, name, settings, saved) => {
    answerLoading({ settings });
    renderHook(() => useGamepadNavigation());
    await renderSettings();
    await openSection(section);
    const select = screen.getByRole('combobox', { name });
    select.focus();
    confirm();
    confirm();
    expect(savedSettings()).toEqual(saved);
    expect(select).toHaveValue(saved[1][1]);
  });
});
