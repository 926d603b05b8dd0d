# Stream Deck and BlinkStick: the reports and tables against golden bytes, the manager and
# the sticks over the recording fake backend, the picture pipeline on Qt, the real hidapi
# backend on a machine without devices, and the panel lighting its sticks.
add_library(tsr_hidfake STATIC ${CMAKE_CURRENT_LIST_DIR}/u_hidfake.cpp)
target_include_directories(tsr_hidfake PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tsr_hidfake PUBLIC tsr_devices_hid)
tsr_warnings(tsr_hidfake)

tsr_add_gtest(test_streamdeck
  ${CMAKE_CURRENT_LIST_DIR}/test_streamdeck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_blinkstick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_streamdeckmanager.cpp
  LIBS tsr_devices_hid tsr_hidfake)
tsr_add_gtest(test_streamdeckimage GUI ${CMAKE_CURRENT_LIST_DIR}/test_streamdeckimage.cpp
  LIBS tsr_devices_hid_qt tsr_hidfake)
tsr_add_gtest(test_hidapi ${CMAKE_CURRENT_LIST_DIR}/test_hidapi.cpp LIBS tsr_devices_hid_qt)
tsr_add_gtest(test_blinkstickpanel GUI ${CMAKE_CURRENT_LIST_DIR}/test_blinkstickpanel.cpp
  LIBS tsr_terminal_ui tsr_hidfake)
tsr_add_gtest(test_hidarrival GUI ${CMAKE_CURRENT_LIST_DIR}/test_hidarrival.cpp LIBS tsr_devices_hid_qt)
