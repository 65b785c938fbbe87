-- What the instrument says about itself.
return {
  name = 'Zelphar 2',
  vendor = 'Orrenhall',
  lowerCaseUnqualifiedName = 'zelphar_2',
  version = '2.0.0',
  -- Size of the editor window in pixels.
  defaultViewWidth = 1240,
  defaultViewHeight = 540,
}
