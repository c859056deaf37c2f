// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrB6() {
    ScrX();
}
void ScrB7() {
    ScrX();
}
void ScrD6() {
    ScrX();
}
void ScrD7() {
    ScrX();
}

} // namespace hmi
