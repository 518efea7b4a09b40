// Placeholder so the library builds before its first source lands.
namespace dravelin::video {}
