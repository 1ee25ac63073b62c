# Files of the location screen (paths relative to app/ui/screens).
set(_location_qml location/LocationScreen.qml)
set(_location_sources)
