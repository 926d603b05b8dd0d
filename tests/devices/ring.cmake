# The ring's protocol as golden tables.
tsr_add_gtest(test_genkiproto test_genkiproto.cpp LIBS tsr_devices_ring)
