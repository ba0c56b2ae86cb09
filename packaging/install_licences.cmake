# Run while installing (packaging/CMakeLists.txt): writes the copyright file
# of what was installed, with the neural model's paragraph and its licence
# beside it when the model was installed before this step.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(model_licence "${root}/${SORVANEL_MODEL_DESTINATION}/LICENSE")
file(READ "${SORVANEL_COPYRIGHT_PARTS}/copyright" copyright)
if(EXISTS "${model_licence}")
  # Its Files paragraph joins the others, its licence the other licences:
  # in both texts the first paragraph that starts with "License:" begins
  # the licences.
  file(READ "${SORVANEL_COPYRIGHT_PARTS}/copyright-model" model)
  set(licences_start "\n\nLicense: ")
  string(FIND "${copyright}" "${licences_start}" at)
  string(FIND "${model}" "${licences_start}" model_at)
  string(SUBSTRING "${copyright}" 0 ${at} files)
  string(SUBSTRING "${copyright}" ${at} -1 licences)
  string(SUBSTRING "${model}" 0 ${model_at} model_files)
  math(EXPR model_at "${model_at} + 1")
  string(SUBSTRING "${model}" ${model_at} -1 model_licences)
  set(copyright "${files}\n\n${model_files}${licences}${model_licences}")
  file(INSTALL "${model_licence}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${SORVANEL_DOC_DESTINATION}/model")
endif()
file(WRITE "${SORVANEL_COPYRIGHT_PARTS}/installed/copyright" "${copyright}")
file(INSTALL "${SORVANEL_COPYRIGHT_PARTS}/installed/copyright"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${SORVANEL_DOC_DESTINATION}")
