# Stream Deck and BlinkStick over HID. The logic (reports, model table, key states, geometry,
# the reader threads and the colour sending over the THidBackend interface) links neither Qt
# nor hidapi; the hidapi backend and the picture pipeline on Qt's image classes sit beside it.
add_library(tsr_devices_hid STATIC
  ${CMAKE_CURRENT_LIST_DIR}/u_hid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/u_streamdeck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/u_streamdeckmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/u_blinkstick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/u_blinkstickqueue.cpp)
target_include_directories(tsr_devices_hid PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tsr_devices_hid PUBLIC tsr_base tsr_diagnostics Threads::Threads)
tsr_warnings(tsr_devices_hid)

find_package(Qt6 REQUIRED COMPONENTS Gui Svg)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TSR_HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)

add_library(tsr_devices_hid_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/u_hidapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/u_streamdeckimage.cpp)
# The report descriptor and the reason an open failed come from the system.
tsr_os_sources(tsr_devices_hid_qt ${CMAKE_CURRENT_LIST_DIR}/u_hidapi)
# Plugging and unplugging, told by the system.
tsr_os_sources(tsr_devices_hid_qt ${CMAKE_CURRENT_LIST_DIR}/u_hidarrival)
target_link_libraries(tsr_devices_hid_qt PUBLIC tsr_devices_hid Qt6::Gui Qt6::Svg PRIVATE PkgConfig::TSR_HIDAPI)
tsr_warnings(tsr_devices_hid_qt)
