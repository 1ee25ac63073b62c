# Files of the settings screen (paths relative to app/ui/screens).
set(_settings_qml
  settings/SettingsScreen.qml
  settings/TtlEditor.qml
  settings/BypassList.qml
  settings/SwitchRow.qml
  settings/InfoRow.qml
  settings/ValueRow.qml
  settings/LinkRow.qml
  settings/LanguageSheet.qml
  settings/SignOutDialog.qml
  settings/InstalledVersionEntry.qml)
set(_settings_sources settings/settings_logic.h settings/settings_logic.cpp)
# The generated type registrations include the headers by their file names.
target_include_directories(vantrel_ui_screens PRIVATE ${CMAKE_CURRENT_LIST_DIR})
