// corvantine_desktop is assembled from its modules in desktop/; this unit only keeps the
// library non-empty while modules are added one by one.
namespace desktop {
int library_version() { return 1; }
}  // namespace desktop
