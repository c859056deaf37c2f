// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrE1() {
    ScrX();
}
void ScrB11() {
    ScrX();
}

} // namespace hmi
