import { STARTUP_KEY } from './useSettingsData.js';
import { SectionHeader, SelectField, SettingRow, SettingsGate, Toggle } from './SettingsControls.jsx';

const languageOptions = [
  { value: 'fr', label: 'Français' },
  { value: 'en', label: 'English' },
];
const themeOptions = [{ value: 'dark', label: 'Sombre' }];

function BooleanSetting({ settingKey, label, description, setting, saveSetting }) {
  return (
    <SettingRow label={label} description={description}>
      <Toggle
        label={label}
        checked={setting(settingKey) === 'true'}
        onChange={(checked) => saveSetting(settingKey, checked ? 'true' : 'false')}
      />
    </SettingRow>
  );
}

export function GeneralSection({ gate, setting, saveSetting }) {
  return (
    <section>
      <SectionHeader title="Général" subtitle="Paramètres généraux de l'application." />
      <SettingsGate gate={gate}>
        <GeneralSettings setting={setting} saveSetting={saveSetting} />
      </SettingsGate>
    </section>
  );
}

function GeneralSettings({ setting, saveSetting }) {
  return (
    <>
      <SettingRow label="Langue" description="Langue de l'interface">
        <SelectField
          label="Langue"
          value={setting('language') || 'fr'}
          options={languageOptions}
          onChange={(value) => saveSetting('language', value)}
        />
      </SettingRow>
      <SettingRow label="Thème" description="Apparence visuelle">
        <SelectField label="Thème" value="dark" options={themeOptions} onChange={() => {}} disabled />
      </SettingRow>
      <BooleanSetting
        settingKey="fullscreen"
        label="Lancer en plein écran"
        description="RetroArch démarre en plein écran"
        setting={setting}
        saveSetting={saveSetting}
      />
      <BooleanSetting
        settingKey={STARTUP_KEY}
        label="Démarrer avec la session"
        description="Lancer Korvane à l'ouverture de la session"
        setting={setting}
        saveSetting={saveSetting}
      />
    </>
  );
}
