// The plug-in boundary. The host finds the engine through the exported
// descriptor; until the descriptor exists the library exports nothing.
namespace tessel3 {
}  // namespace tessel3
