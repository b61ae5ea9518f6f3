// Placeholder generator: embeds nothing until the asset embedding lands.
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ofstream out(argv[2]);
    out << "#include \"shell/assets.h\"\nnamespace korvane::shell {\n"
           "std::span<const EmbeddedAsset> embedded_assets() { return {}; }\n}\n";
    return out ? 0 : 1;
}
