# Files of the settings screen (paths relative to app/ui/screens).
set(_settings_qml settings/SettingsScreen.qml)
set(_settings_sources)
