-- Common ground of every script state of Zelphar 2, required right after the
-- support script: the callback table the engine calls into and the product's
-- application information.

callbacks = callbacks or {}
appInfo = appInfo or require 'app_info'

return {
  productDirectory = PRODUCT_DIRECTORY,
  installDirectory = INSTALL_DIRECTORY,
}
