# The ring's protocol as golden tables.
tsr_add_gtest(test_genkiproto test_genkiproto.cpp LIBS tsr_devices_ring)

# The driver against a scripted ring; the UI queue is pumped by the test itself.
add_library(tsr_fakering STATIC u_fakering.cpp)
target_include_directories(tsr_fakering PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tsr_fakering PUBLIC tsr_devices_ring)
tsr_warnings(tsr_fakering)
tsr_add_gtest(test_genkiwave test_genkiwave.cpp LIBS tsr_fakering)

# The Qt Bluetooth backend on this machine (no adapter here: the scan must say so and end).
tsr_add_gtest(test_bleqt test_bleqt.cpp LIBS tsr_devices_ring_qt)
