# Files of the location screen (paths relative to app/ui/screens).
set(_location_qml
  location/LocationScreen.qml location/ResidentialPicker.qml location/IspPicker.qml
  location/PickerList.qml location/SelectionBar.qml location/LocationTabs.qml
  location/LimitNote.qml location/RowsSkeleton.qml location/NoneHere.qml location/PlaceRow.qml)
set(_location_sources
  location/location_logic.h location/location_logic.cpp
  location/location_models.h location/location_models.cpp)
# The generated type registrations include the headers by their file names.
target_include_directories(vantrel_ui_screens PRIVATE ${CMAKE_CURRENT_LIST_DIR})
