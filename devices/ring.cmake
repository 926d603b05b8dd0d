# The Bluetooth ring. The logic target holds the ring's protocol, the BLE interface the
# driver talks through, and the driver itself: it reaches the UI thread through a TUiQueue
# and Bluetooth through IBleBackend, so it is tested with a scripted ring and no Qt.
add_library(tsr_devices_ring STATIC u_cobs.cpp u_genkiproto.cpp u_genkiwave.cpp u_genkiwavedisplay.cpp)
target_include_directories(tsr_devices_ring PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tsr_devices_ring PUBLIC tsr_diagnostics tsr_base)
tsr_warnings(tsr_devices_ring)

# The Qt Bluetooth backend (BlueZ on Linux) and the program's ready-made driver.
find_package(Qt6 REQUIRED COMPONENTS Bluetooth)
add_library(tsr_devices_ring_qt STATIC u_bleqt.cpp)
target_link_libraries(tsr_devices_ring_qt PUBLIC tsr_devices_ring tsr_base_qt Qt6::Core Qt6::Bluetooth)
tsr_warnings(tsr_devices_ring_qt)
