// The resources of this library are compiled in by rcc; this file only gives the static
// library an object of its own, which CMake needs to build it.
namespace tsr {
int WebResourcesLinked() {
    return 1;
}
} // namespace tsr
