# Deployment of the program's web pages: tsr_webassets writes the resources of tsr_webres
# (built from web/) into the app data folder. Reads Qt resources, hence Qt Core.
add_library(tsr_webassets STATIC ${CMAKE_CURRENT_LIST_DIR}/u_webassets.cpp)
target_include_directories(tsr_webassets PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tsr_webassets PUBLIC tsr_base tsr_diagnostics PRIVATE Qt6::Core tsr_webres)
tsr_warnings(tsr_webassets)
