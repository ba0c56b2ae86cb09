# Run while installing (packaging/CMakeLists.txt): writes the copyright file
# of what was installed, with the neural model's paragraph and its licence
# beside it when the model was installed before this step.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(model_licence "${root}/${SORVANEL_MODEL_DESTINATION}/LICENSE")
file(READ "${SORVANEL_COPYRIGHT_PARTS}/copyright" copyright)
if(EXISTS "${model_licence}")
  file(READ "${SORVANEL_COPYRIGHT_PARTS}/copyright-model" model)
  string(APPEND copyright "${model}")
  file(INSTALL "${model_licence}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${SORVANEL_DOC_DESTINATION}/model")
endif()
file(WRITE "${SORVANEL_COPYRIGHT_PARTS}/installed/copyright" "${copyright}")
file(INSTALL "${SORVANEL_COPYRIGHT_PARTS}/installed/copyright"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${SORVANEL_DOC_DESTINATION}")
